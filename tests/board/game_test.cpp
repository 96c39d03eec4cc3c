/*
 * Checks the game profile table through its public calls: game_find matches identifiers exactly,
 * and game_select copies a whole profile into the global game. The version and sound-image lists
 * are counted up to their first empty entry. Each profile's disk geometry and RAM2 hash window are
 * held to fixed sizes and ranges.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board/game.h"

TEST(Game, FindMatchesIdentifierExactly) {
    EXPECT_EQ(game_find("sm1"), &game_sm1);
    EXPECT_EQ(game_find("sm2"), &game_sm2);
    // Wrong case, a missing suffix, an unknown number and an empty string all miss; only the exact
    // lowercase identifier is found.
    for (const char* bad : {"SM2", "", "sm3", "sm"}) EXPECT_EQ(game_find(bad), nullptr) << bad;
    EXPECT_EQ(game_find(nullptr), nullptr);
}

TEST(Game, SelectCopiesTheWholeProfile) {
    game_select(&game_sm2);
    EXPECT_STREQ(game.id, "sm2");
    EXPECT_EQ(game.reg_p1_video, 0x10000098u);
    EXPECT_EQ(game.reg_sound_status_ctrl, 0x10000080u);
    game_select(&game_sm1);
    EXPECT_EQ(game.reg_p1_video, 0x10000080u);
    EXPECT_EQ(game.reg_sound_status_ctrl, 0x10000090u);
}

TEST(Game, VersionListsEndAtFirstEmptyEntry) {
    EXPECT_EQ(game_version_count(&game_sm1), 2);
    EXPECT_EQ(game_version_count(&game_sm2), 1);
    EXPECT_STREQ(game_sm1.versions[1].rom, "sm-l14.u98");
}

TEST(Game, GeometryGivesTheDocumentedImageSizes) {
    // Cylinders times heads times sectors times 512-byte sectors, widened to 64 bits first so the
    // product cannot overflow 32 bits.
    auto bytes = [](const game_profile_t& g) { return uint64_t(g.cylinders) * g.heads * g.sectors * 512; };
    EXPECT_EQ(bytes(game_sm1), 131076608u);
    EXPECT_EQ(bytes(game_sm2), 457673216u);
}

TEST(Game, QuickHashWindowCoversGameStateInsideRam2) {
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        // The window must end within the first 0x800000 bytes, and every watched offset below must
        // fall inside it.
        EXPECT_LE(g->qhash_start + g->qhash_len, 0x800000u) << g->id;
        for (uint32_t off : {g->health_off, g->bars_off, g->control_off, g->timer_off, g->fight_check1,
                             g->fight_check2, g->breaker_off}) {
            EXPECT_GE(off, g->qhash_start) << g->id;
            EXPECT_LT(off, g->qhash_start + g->qhash_len) << g->id;
        }
    }
}

TEST(Game, SoundImageListsEndAfterFourEntries) {
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        int n = 0;
        while (n < GAME_SOUND_IMAGES && (g->sound_images[n].words || g->sound_images[n].from_header)) n++;
        EXPECT_EQ(n, 4) << g->id;
    }
}
