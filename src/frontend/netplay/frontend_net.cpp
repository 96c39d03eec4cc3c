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
#include "frontend/input/input.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "netplay/net.h"

namespace {

// The session's frame and reset calls carry no context: the record of the
// window the session plays in.
frontend_t* session_fe;

// Netplay's frame: a re-run frame after a rollback is neither counted nor
// recorded, and its sound is dropped.
void np_run(const uint16_t inputs[2], bool replay) {
    frontend_t* fe = session_fe;
    if (replay) {
        core_run_inputs(inputs, true);
        return;
    }
    const uint32_t words[2] = {inputs[0], inputs[1]};
    input_record(&fe->input, words);
    fe->play.frame_count++;
    core_run_inputs(inputs, false);
    input_rumble_check(&fe->input, &fe->pads);
}

// Netplay's start: both machines from the same reset.
void np_reset() {
    frontend_t* fe = session_fe;
    osd_message("Netplay: syncing...");
    frontend_present(fe, "NETPLAY");
    audio_clear(&fe->audio);
    fe->play.paused = fe->play.step_once = false;
    core_netplay_reset();
    input_auto_coin_stop(&fe->input);
    input_history_clear(&fe->input);
    fe->net.session_began = true;
    fe->net.announced = false;
}

// Local play again after a session: the pacing, the rewind history and the
// player's own DIP switches and disk timing (a joiner played with the host's).
void restore_local_play(frontend_t* fe) {
    fe->net.session_began = false;
    frontend_choose_pacing(fe);
    frontend_size_history();
    core_set_dip(config_dsw());
    core_set_instant_disk(cfg.disk_speed == 1);
}

// One pass while a session runs: the local player's word to the peer, the
// frames netplay decides on, sound and picture, then the wait.
void running_pass(frontend_t* fe) {
    if (!fe->net.announced) {
        fe->net.announced = true;
        // Netplay paces itself; a vsync wait would only hold it up.
        fe->video.vsync = fe->video.vsync_lock = false;
        video_set_vsync(false);
        osd_message("Netplay: you are player %d", netplay_local_player() + 1);
    }
    const int me = netplay_local_player();
    uint32_t words[2] = {0, 0};
    if (!fe->play.menu_open) {
        uint32_t local[2];
        pad_read_players(&fe->pads, local, fe->play.latched);
        words[me] = local[0] | local[1];
        input_auto_coin(&fe->input, words);
    }
    const uint64_t t = SDL_GetPerformanceCounter();
    // A latched tap waits for the frame that carries it to the peer.
    if (netplay_update((uint16_t)(words[me] & 0xFFF))) fe->play.latched[0] = fe->play.latched[1] = 0;
    fe->play.last_emu_ms = (double)(SDL_GetPerformanceCounter() - t) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    fe->perf.sum_ms += fe->play.last_emu_ms;
    fe->perf.count++;
    frontend_pump_audio(fe, false, 1.0);
    frontend_present(fe, netplay_status());
    if (audio_present(&fe->audio))
        frontend_wait_audio_queue(fe);
    else
        SDL_Delay(16);
}

}  // namespace

void frontend_netplay_start(frontend_t* fe) {
    session_fe = fe;
    netplay_set_callbacks(np_run, np_reset);
    fe->net.session_began = false;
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

bool frontend_netplay_pass(frontend_t* fe) {
    char err[256];
    if (netplay_take_error(err, sizeof err)) osd_message("%s", err);
    if (netplay_running()) {
        running_pass(fe);
        return true;
    }
    if (fe->net.session_began) restore_local_play(fe);
    if (!netplay_active()) return false;
    // Hosting or connecting: the handshake goes on beside local play until
    // the session starts.
    netplay_update(0);
    return netplay_running();
}
