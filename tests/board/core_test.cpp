// The machine driven through its core calls alone, in this process, on the
// test game's files: inputs reach the game, checkpoints, rollback, rewind
// and state files bring back the same machine, and the picture, the sound
// and the watched bytes show what the game did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/core.h"
#include "devices/ide.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

constexpr uint32_t COIN = 0x800;

class Core : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test_util::temp_dir_t("core");
        std::string why;
        ASSERT_TRUE(real_machine_start("sm2", std::string(TG_FILES) + "/sm2", dir->path + "sm2.settings", &why))
            << why;
        core_set_history(64ull << 20);
        run(90, 0);  // past the boot, waiting for coins
    }
    static void TearDownTestSuite() {
        ide_flush();  // nothing is left to write into the removed folder at exit
        delete dir;
        dir = nullptr;
    }
    // Frames with player 1's word held, each checkpointed as a driver does.
    static void run(int frames, uint32_t p1) {
        for (int i = 0; i < frames; i++) {
            core_set_inputs(p1, 0);
            core_run_frame();
            core_checkpoint();
        }
    }
    static test_util::temp_dir_t* dir;
};
test_util::temp_dir_t* Core::dir;

TEST_F(Core, ACoinShowsInTheWatchedCredits) {
    const core_watch_t before = core_watch();
    ASSERT_TRUE(before.has_credits);
    run(6, COIN);
    run(10, 0);
    EXPECT_EQ(core_watch().credits, before.credits + 1);
    // The coin's sound reaches the sound board's output.
    std::vector<int16_t> samples(65536);
    int got = core_sound_fetch(samples.data(), (int)samples.size());
    EXPECT_GT(got, 0);
    EXPECT_GT(core_sound_rate(), 0);
}

TEST_F(Core, RollbackReturnsToTheCheckpointedMachine) {
    const uint64_t frame = core_frame(), hash = core_hash();
    for (uint32_t p1 : {0u, COIN, 0x0040u}) {  // whatever the frames ahead pressed
        core_set_inputs(p1, 0);
        for (int i = 0; i < 3; i++) core_run_frame();
        EXPECT_NE(core_frame(), frame);
        core_rollback();
        EXPECT_EQ(core_frame(), frame);
        EXPECT_EQ(core_hash(), hash) << "inputs " << p1;
    }
}

TEST_F(Core, EqualInputsGiveEqualMachinesAndRewindGoesBackAFrame) {
    std::vector<uint64_t> hashes;
    for (int i = 0; i < 4; i++) {
        run(1, i == 1 ? COIN : 0);
        hashes.push_back(core_hash());
    }
    const uint64_t last = core_frame();
    for (int back = 1; back <= 3; back++) {
        ASSERT_TRUE(core_rewind());
        EXPECT_EQ(core_frame(), last - back);
        EXPECT_EQ(core_hash(), hashes[3 - back]) << back << " frames back";
    }
    // Played again with the same inputs, the frames come out the same.
    for (int i = 1; i < 4; i++) {
        run(1, i == 1 ? COIN : 0);
        EXPECT_EQ(core_hash(), hashes[i]) << "frame " << i;
    }
}

TEST_F(Core, StateFileBringsBackTheMachine) {
    const std::string path = dir->path + "core.state";
    ASSERT_TRUE(core_save_state(path.c_str(), nullptr, 0));
    const uint64_t frame = core_frame(), hash = core_hash();
    const core_watch_t watch = core_watch();
    run(5, COIN);
    char err[512];
    ASSERT_TRUE(core_load_state(path.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(core_frame(), frame);
    EXPECT_EQ(core_hash(), hash);
    EXPECT_EQ(core_watch().credits, watch.credits);
}

TEST_F(Core, PokeChangesTheRamViewAndTheHash) {
    const uint64_t hash = core_hash();
    const uint32_t off = 0x7FFF00;  // beyond what the game writes each frame
    const uint8_t old = core_ram()[CORE_RAM0_SIZE + off];
    core_poke_ram2(off, (uint8_t)(old ^ 0x5A));
    EXPECT_EQ(core_ram()[CORE_RAM0_SIZE + off], old ^ 0x5A);
    EXPECT_NE(core_hash(), hash);
    core_poke_ram2(off, old);
    EXPECT_EQ(core_hash(), hash);
}

TEST_F(Core, PictureIsTheFramebufferInRgb) {
    std::vector<uint32_t> pixels(CORE_SCREEN_W * CORE_SCREEN_H);
    core_to_rgb(pixels.data());
    const uint8_t* fb = core_framebuffer();
    bool drawn = false;
    for (int i = 0; i < CORE_SCREEN_W * CORE_SCREEN_H; i++) {
        const uint32_t p = fb[2 * i] | fb[2 * i + 1] << 8, r = p & 0x1F;
        ASSERT_EQ(pixels[i] >> 24, 0u);
        ASSERT_EQ(pixels[i] >> 16 & 0xFF, r << 3 | r >> 2) << "pixel " << i;
        drawn |= pixels[i] != 0;
    }
    EXPECT_TRUE(drawn) << "the game has drawn something by now";
}

TEST_F(Core, SettingsWordsReadBack) {
    const uint32_t dip = core_dip();
    const bool instant = core_instant_disk();
    core_set_dip(0x12345678);
    core_set_instant_disk(!instant);
    EXPECT_EQ(core_dip(), 0x12345678u);
    EXPECT_EQ(core_instant_disk(), !instant);
    core_set_dip(dip);
    core_set_instant_disk(instant);
}

}  // namespace
