#pragma once
// Game profiles: everything that differs between the two games on this board
// is data in one record per game. One of them is copied into `game` at start-up.
#include <cstdint>

#include "devices/dcs.h"

constexpr int GAME_VERSIONS = 4;
constexpr int GAME_SOUND_ROMS = SOUND_ROMS;
constexpr int GAME_SOUND_IMAGES = SOUND_MAX_IMAGES;

struct game_version_t {
    const char* name;  // nullptr ends the list
    const char* rom;   // boot ROM file name
    uint32_t crc;      // CRC-32 of the known-good dump; 0 = unknown (not checked)
};

struct game_profile_t {
    const char* id;
    const char* title;
    const char* app_name;
    const char* tag;
    game_version_t versions[GAME_VERSIONS];
    const char* sound_roms[GAME_SOUND_ROMS];
    uint32_t sound_crc[GAME_SOUND_ROMS];  // 0 = unknown (not checked)
    sound_image_t sound_images[GAME_SOUND_IMAGES];
    const char* set_name;
    const char* raw_name;
    const char* chd_name;
    const char* chd_sha1;  // 40 lowercase hex digits; "" = unknown (not checked)
    uint32_t cylinders, heads, sectors;
    uint32_t model_word;
    // Board registers the two games wire differently.
    uint32_t reg_p1_video;
    uint32_t reg_p2_sound_reset;
    uint32_t reg_sound_status_ctrl;
    uint32_t reg_sound_data;
    uint32_t reg_dsw;
    uint32_t reg_misc_out;
    uint32_t reg_ignored;  // 0 = none
    uint32_t boot_frames;
    uint32_t input_lag;
    bool blood_colour_switch;
    // RAM2 offsets and values used by auto-coin, training and the quick hash.
    uint32_t credits_addr;
    uint32_t credits_to_start;
    uint32_t health_off;
    uint32_t player_stride;
    uint32_t full_health;
    uint32_t bars_off;
    uint32_t control_off;
    uint32_t timer_off;
    uint32_t fight_check1;
    uint32_t fight_check2;
    uint32_t breaker_off;
    uint32_t breaker_full;
    const char* breaker_name;
    uint32_t qhash_start;
    uint32_t qhash_len;
    // The operator-settings block in the disk's settings area.
    uint32_t settings_cksum_off;
    uint32_t settings_start;
    uint32_t settings_len;
    uint32_t difficulty_off;
    uint32_t record_off[2];
};

extern const game_profile_t game_sm1;
extern const game_profile_t game_sm2;
// Both profiles, ended by an entry whose identifier is nullptr.
extern const game_profile_t* const game_profiles[3];
extern game_profile_t game;

// Copies the profile into `game` and hands the devices, the translator and
// the state keeper the parts of it they work with.
void game_select(const game_profile_t* profile);
const game_profile_t* game_find(const char* id);
// Number of listed versions (up to the first entry with no name).
int game_version_count(const game_profile_t* profile);
