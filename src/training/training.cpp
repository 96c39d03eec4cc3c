#include "training/training.h"

#include <cstdarg>
#include <cstdio>

#include "board/core.h"
#include "board/game.h"
#include "settings/config.h"

namespace {

enum { DUMMY_OFF, DUMMY_RECORDING, DUMMY_PLAYING };
constexpr uint8_t TIMER_HELD = 0x40;  // the timer value held; values above 0x4f are the game's own
constexpr uint8_t LOW_HEALTH = 20;    // player 2's "low" health: within reach of a finisher
constexpr uint8_t FIGHT_CHECK_MAX = 9;

struct tracker_t {
    uint8_t last;  // health at the previous counted frame
    int count;     // counted frames in a row at `last`
};

struct dummy_t {
    int mode;
    uint32_t rec[TRAINING_REC_MAX];
    int rec_len;
    int rec_pos;
};

tracker_t hp[2];
dummy_t dummy;
void (*notify_fn)(const char*);

const uint8_t* ram2() { return core_ram() + CORE_RAM0_SIZE; }

// Through the board's store, which marks the page changed, so checkpoints,
// rollback and save states see the write.
void poke(uint32_t off, uint8_t value) { core_poke_ram2(off, value); }

void notify(const char* format, ...) __attribute__((format(printf, 1, 2)));
void notify(const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (notify_fn)
        notify_fn(text);
    else
        fprintf(stderr, "training: %s\n", text);
}

bool fight_on() { return ram2()[game.fight_check1] <= FIGHT_CHECK_MAX && ram2()[game.fight_check2] <= FIGHT_CHECK_MAX; }

// The byte just before the health belongs with it in the game's player
// record and is cleared by a refill too.
void set_health(uint32_t at, uint8_t value) {
    if (ram2()[at - 1] != 0) poke(at - 1, 0);
    if (ram2()[at] != value) poke(at, value);
}

// How long the health has stood still, counting this frame. A counted frame
// moves the tracker on. A predicted frame (run-ahead) leaves it alone and
// sees the count the next counted frame will reach, so the pictures it
// shows refill when the game will, neither earlier (a hit that the tracker
// has not counted yet) nor never.
int still_frames(tracker_t* t, uint8_t h, bool counted) {
    const int count = h == t->last ? t->count + 1 : 0;
    if (counted) {
        t->last = h;
        t->count = count;
    }
    return count;
}

bool combo_over(int still) { return still >= TRAINING_REFILL_FRAMES; }

// Player 2 kept on the last bar, full or low. False when that choice is not
// in force, so the usual refill applies.
bool hold_last_bar(uint32_t at, uint8_t h, int still, bool counted) {
    if (cfg.training_p2_health == 0 || game.bars_off == 0) return false;
    uint8_t target = cfg.training_p2_health == 2 ? LOW_HEALTH : (uint8_t)game.full_health;
    if (!cfg.training_refill && target > h) target = h;
    const uint32_t bars = game.bars_off + game.player_stride;
    if (h == 0 || ram2()[bars] > 1 || !combo_over(still)) return true;
    if (ram2()[bars] == 0)
        poke(bars, 1);
    else if (h == target)
        return true;
    set_health(at, target);
    if (counted) hp[1].last = target;
    return true;
}

void record_stopped() { notify("Dummy recorded: %.1f s (F9 plays it)", dummy.rec_len / 60.0); }

}  // namespace

void training_apply(bool counted) {
    if (!cfg.training || game.health_off == 0) return;
    if (fight_on()) {
        const uint8_t t = ram2()[game.timer_off];
        if (t != TIMER_HELD && t <= 0x4f) poke(game.timer_off, TIMER_HELD);
    }
    const uint8_t full = (uint8_t)game.full_health;
    for (int p = 0; p < 2; p++) {
        const uint32_t at = game.health_off + game.player_stride * (uint32_t)p;
        const uint8_t h = ram2()[at];
        if (h > full) continue;  // not a health value: the player is not in play
        if (cfg.training_power && game.breaker_off != 0 && h != 0) {
            const uint32_t reward = game.breaker_off + game.player_stride * (uint32_t)p;
            if (ram2()[reward] < game.breaker_full) poke(reward, (uint8_t)game.breaker_full);
        }
        const int still = still_frames(&hp[p], h, counted);
        if (p == 1 && hold_last_bar(at, h, still, counted)) continue;
        if (cfg.training_refill && h != 0 && h < full && combo_over(still)) {
            set_health(at, full);
            if (counted) hp[p].last = full;
        }
    }
}

void training_inputs(uint32_t words[2]) {
    if (dummy.mode == DUMMY_RECORDING) {
        const uint32_t controls = words[0] & TRAINING_CONTROLS;
        dummy.rec[dummy.rec_len++] = controls;
        words[0] &= ~(uint32_t)TRAINING_CONTROLS;
        words[1] = (words[1] & ~(uint32_t)TRAINING_CONTROLS) | controls;
        if (dummy.rec_len == TRAINING_REC_MAX) {
            dummy.mode = DUMMY_OFF;
            record_stopped();
        }
    } else if (dummy.mode == DUMMY_PLAYING) {
        words[1] |= dummy.rec[dummy.rec_pos];
        dummy.rec_pos = (dummy.rec_pos + 1) % dummy.rec_len;
    }
}

void training_record_toggle() {
    if (dummy.mode == DUMMY_RECORDING) {
        dummy.mode = DUMMY_OFF;
        record_stopped();
        return;
    }
    dummy.mode = DUMMY_RECORDING;
    dummy.rec_len = 0;
    notify("Recording: you control player 2 (F8 stops)");
}

void training_play_toggle() {
    if (dummy.mode == DUMMY_PLAYING) {
        dummy.mode = DUMMY_OFF;
        notify("Dummy stopped");
    } else if (dummy.rec_len == 0) {
        notify("Nothing recorded yet (F8)");
    } else {
        dummy.mode = DUMMY_PLAYING;
        dummy.rec_pos = 0;
        notify("Dummy playing (F9 stops)");
    }
}

const char* training_status() {
    if (dummy.mode == DUMMY_RECORDING) return "REC DUMMY";
    if (dummy.mode == DUMMY_PLAYING) return cfg.training ? "TRAINING  DUMMY" : "DUMMY";
    return cfg.training ? "TRAINING" : nullptr;
}

int game_health(int player) {
    if (game.health_off == 0 || !fight_on()) return -1;
    const uint8_t h = ram2()[game.health_off + game.player_stride * (uint32_t)player];
    return h <= game.full_health ? h : -1;
}

bool game_player_is_human(int player) {
    if (game.control_off == 0) return true;
    const uint32_t at = game.control_off + game.player_stride * (uint32_t)player;
    return (ram2()[at + 1] & 0x80) && ram2()[at + 3] == 0;
}

void training_set_notify(void (*show)(const char* text)) { notify_fn = show; }

void training_reset() {
    hp[0] = hp[1] = {};
    dummy.mode = DUMMY_OFF;
    dummy.rec_len = dummy.rec_pos = 0;
}
