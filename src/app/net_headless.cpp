// The headless netplay test: one side of a scripted match between two
// processes, paced on the clock, ending with the state hash of the last
// confirmed frame.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "board/core.h"
#include "app/headless.h"
#include "app/main.h"
#include "netplay/net.h"
#include "platform/platform.h"

namespace {

bool start_session() {
    // --net-delay, 2 when not given.
    const int delay = (int)opt.net_delay;
    // --net-host wins when both test options are given.
    if (opt.net_test_host) {
        uint16_t port;
        if (!net_parse_port(opt.net_test_host, &port)) {
            fprintf(stderr, "netplay: --net-host %s: not a port number from 1 to 65535\n", opt.net_test_host);
            return false;
        }
        return netplay_host(port, delay);
    }
    // HOST:PORT, split at the last colon; the default port without one.
    char host[256];
    snprintf(host, sizeof host, "%s", opt.net_test_join);
    uint16_t port = NP_DEFAULT_PORT;
    if (char* colon = strrchr(host, ':')) {
        if (!net_parse_port(colon + 1, &port)) {
            fprintf(stderr, "netplay: --net-join %s: not HOST:PORT\n", opt.net_test_join);
            return false;
        }
        *colon = 0;
    }
    return netplay_join(host, port, delay);
}

void print_error() {
    char err[256];
    if (netplay_take_error(err, sizeof err)) fprintf(stderr, "%s\n", err);
}

}  // namespace

int net_headless_test() {
    // The match ends once frame --headless is confirmed.
    const long end = opt.headless;
    netplay_set_machine(NETPLAY_CORE);
    char dir[4200];
    snprintf(dir, sizeof dir, "%s", data_dir());
    netplay_set_desync_dir(dir);
    int latency = 0, jitter = 0, loss = 0;
    // Only the latency must read: "50" gives latency 50 with jitter and loss 0; without --net-sim
    // all three stay 0.
    if (opt.net_sim && sscanf(opt.net_sim, "%d:%d:%d", &latency, &jitter, &loss) < 1) {
        fprintf(stderr, "netplay: --net-sim %s: expected LATENCY:JITTER:LOSS\n", opt.net_sim);
        return 1;
    }
    net_simulate(latency, jitter, loss);
    if (!start_session()) {
        print_error();
        return 1;
    }
    netplay_set_end((uint32_t)end);
    if (net_warmup) core_set_history(0x10000000);

    const double step = 1000.0 / (opt.net_fps > 0 ? (double)opt.net_fps : 60.0);
    double deadline = net_now_ms();
    uint64_t shown_block = UINT64_MAX;
    for (;;) {
        // Until the session is running, warm-up frames are run with no input and checkpointed.
        if (net_warmup && !netplay_running()) {
            core_set_inputs(0, 0);
            core_run_frame();
            core_checkpoint();
        }
        uint32_t pressed[2];
        // Script input for the frame after the current input frame; only the local player's low 12
        // bits are sent.
        headless_script_inputs((int)(netplay_input_frame() + 1), pressed);
        const uint16_t local = (uint16_t)(pressed[netplay_local_player()] & 0xFFF);
        netplay_update(local);
        char err[256];
        // Any session error ends with status 2, apart from 1 for a failed setup and 0 for a
        // finished match.
        if (netplay_take_error(err, sizeof err)) {
            fprintf(stderr, "%s\n", err);
            return 2;
        }
        if (netplay_running()) {
            if (netplay_confirmed() >= (uint32_t)end) {
                fprintf(stderr, "state hash %016" PRIx64 " at frame %" PRIu64 "\n", core_hash(), core_frame());
                const netplay_t* s = netplay_current();
                const double secs = (net_now_ms() - s->play_start) / 1000;
                fprintf(stderr,
                        "netplay: %d rollbacks, deepest %d frames; sent %" PRIu64 " packets, %" PRIu64
                        " bytes in %.1f s of play (%.0f packets/s, %.0f bytes/s)\n",
                        s->rollbacks, s->deepest_rollback, s->packets_sent, s->bytes_sent, secs,
                        (double)s->packets_sent / secs, (double)s->bytes_sent / secs);
                // Thirty more updates 10 ms apart keep exchanging packets for about 300 ms before
                // the session stops.
                for (int i = 0; i < 30; i++) {
                    netplay_update(0);
                    plat_sleep_ms(10);
                }
                netplay_stop();
                return 0;
            }
            // One status line per 600 frames: frames 0-599 are block 0, and the UINT64_MAX start
            // forces the first line.
            if (core_frame() / 600 != shown_block) {
                shown_block = core_frame() / 600;
                fprintf(stderr, "%s\n", netplay_status());
            }
        }
        // The deadline advances by step (about 16.7 ms at 60 fps, also used when --net-fps is 0 or
        // below); falling more than 100 ms behind resets it to now instead of running frames back
        // to back to catch up.
        deadline += step;
        const double now = net_now_ms();
        if (deadline > now) plat_sleep_ms(deadline - now);
        else if (now - deadline > 100) deadline = now;
    }
}
