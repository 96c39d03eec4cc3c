// Netplay in the window: the session's frame and reset callbacks, hosting
// and joining from the command line or the menu, the loop's netplay pass,
// and local play restored when a session ends.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/core.h"
#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "frontend/input.h"
#include "frontend/osd.h"
#include "frontend/pad.h"
#include "frontend/video.h"
#include "main/config.h"
#include "main/main.h"
#include "main/net.h"

namespace {

bool session_began;  // np_reset ran: local settings come back when it ends
bool announced;      // "you are player N" shown for this session

// Netplay's frame: a re-run frame after a rollback is neither counted nor
// recorded, and its sound is dropped.
void np_run(const uint16_t inputs[2], bool replay) {
    if (replay) {
        core_run_inputs(inputs, true);
        return;
    }
    const uint32_t words[2] = {inputs[0], inputs[1]};
    input_record(words);
    fe.frame_count++;
    core_run_inputs(inputs, false);
    input_rumble_check();
}

// Netplay's start: both machines from the same reset.
void np_reset() {
    osd_message("Netplay: syncing...");
    frontend_present("NETPLAY");
    audio_clear();
    fe.paused = fe.step_once = false;
    core_netplay_reset();
    input_auto_coin_stop();
    input_history_clear();
    session_began = true;
    announced = false;
}

// Local play again after a session: the pacing, the rewind history and the
// player's own DIP switches and disk timing (a joiner played with the host's).
void restore_local_play() {
    session_began = false;
    frontend_choose_pacing();
    frontend_size_history();
    core_set_dip(config_dsw());
    core_set_instant_disk(cfg.disk_speed == 1);
}

// One pass while a session runs: the local player's word to the peer, the
// frames netplay decides on, sound and picture, then the wait.
void running_pass() {
    if (!announced) {
        announced = true;
        // Netplay paces itself; a vsync wait would only hold it up.
        fe.vsync = fe.vsync_lock = false;
        video_set_vsync(false);
        osd_message("Netplay: you are player %d", netplay_local_player() + 1);
    }
    const int me = netplay_local_player();
    uint32_t words[2] = {0, 0};
    if (!fe.menu_open) {
        uint32_t local[2];
        pad_read_players(local, fe.latched);
        words[me] = local[0] | local[1];
        input_auto_coin(words);
    }
    const uint64_t t = SDL_GetPerformanceCounter();
    // A latched tap waits for the frame that carries it to the peer.
    if (netplay_update((uint16_t)(words[me] & 0xFFF))) fe.latched[0] = fe.latched[1] = 0;
    fe.last_emu_ms = (double)(SDL_GetPerformanceCounter() - t) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    fe.perf_sum_ms += fe.last_emu_ms;
    fe.perf_count++;
    frontend_pump_audio(false, 1.0);
    frontend_present(netplay_status());
    if (audio_present())
        frontend_wait_audio_queue();
    else
        SDL_Delay(16);
}

}  // namespace

void frontend_netplay_start() {
    netplay_set_callbacks(np_run, np_reset);
    session_began = false;
    if (opt_host_given) {
        uint16_t port = (uint16_t)cfg.port;
        if (*opt_net_host && !net_parse_port(opt_net_host, &port)) {
            fprintf(stderr, "netplay: --host %s: not a port number\n", opt_net_host);
            osd_message("Netplay: %s is not a port number", opt_net_host);
            return;
        }
        if (netplay_host(port, cfg.input_delay)) osd_message("Hosting on port %d: waiting for a player", port);
    } else if (*opt_net_join) {
        snprintf(cfg.address, sizeof cfg.address, "%s", opt_net_join);
        if (!*cfg.address)
            osd_message("Enter the host's address first");
        else
            frontend_start_join();
    }
}

void frontend_start_join() {
    char host[sizeof cfg.address];
    snprintf(host, sizeof host, "%s", cfg.address);
    uint16_t port = (uint16_t)cfg.port;
    if (char* colon = strrchr(host, ':')) {
        if (!net_parse_port(colon + 1, &port)) {
            osd_message("Netplay: %s is not HOST:PORT", cfg.address);
            return;
        }
        *colon = 0;
    }
    if (netplay_join(host, port, cfg.input_delay)) {
        osd_message("Connecting to %s...", cfg.address);
        return;
    }
    char err[256];
    if (netplay_take_error(err, sizeof err)) osd_message("%s", err);
}

bool frontend_netplay_pass() {
    char err[256];
    if (netplay_take_error(err, sizeof err)) osd_message("%s", err);
    if (netplay_running()) {
        running_pass();
        return true;
    }
    if (session_began) restore_local_play();
    if (!netplay_active()) return false;
    // Hosting or connecting: the handshake goes on beside local play until
    // the session starts.
    netplay_update(0);
    return netplay_running();
}
