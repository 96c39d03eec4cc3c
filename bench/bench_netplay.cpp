// Netplay's costs on the test game: an 8-frame rollback (rewind 8 frames,
// re-run 8 with the replay flag) against the board's 16.96 ms frame,
// interpreted and translated; then what each side sends while playing, from
// two real processes paced at 60 frames a second. Prints figures.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/machine.h"
#include "compile/rec_build.h"
#include "netplay/netplay_run.h"
#include "rec/rec.h"
#include "state/real_machine.h"
#include "state/state.h"
#include "support/test_util.h"

namespace {

constexpr double FRAME_MS = 16.959673288853764;
constexpr int DEPTH = 8;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint16_t p1_input(uint64_t f) { return f % 40 < 20 ? 0x200 : f % 40 < 22 ? 0x004 : 0x100; }

void run(uint64_t f, bool replay) {
    const uint16_t in[2] = {p1_input(f), (uint16_t)(f % 50 < 3 ? 0x020 : 0x080)};
    machine_run_inputs(in, replay);
}

// The game in a fight, then rollbacks of DEPTH frames for about two seconds.
void rollbacks(const char* what) {
    machine_netplay_reset();
    state_set_history(0x4000000);
    for (int i = 0; i < 400; i++) {
        const uint64_t f = machine_frame();
        const uint16_t in[2] = {(uint16_t)(f == 1100 || f == 1110 ? 0x800 : f == 1125 ? 0x400 : 0),
                                (uint16_t)(f == 1135 ? 0x400 : 0)};
        machine_run_inputs(in, false);
    }
    double plain = 0;
    const int frames = 120;
    for (int i = 0; i < frames; i++) {
        const double t0 = now_ms();
        run(machine_frame(), false);
        plain += now_ms() - t0;
    }
    int n = 0;
    double rewind = 0, replay = 0, worst = 0;
    const double start = now_ms();
    while (now_ms() - start < 2000) {
        const double t0 = now_ms();
        for (int k = 0; k < DEPTH; k++) state_rewind();
        const double t1 = now_ms();
        for (int k = 0; k < DEPTH; k++) run(machine_frame(), true);
        const double t2 = now_ms();
        rewind += t1 - t0;
        replay += t2 - t1;
        worst = std::max(worst, t2 - t0);
        n++;
        run(machine_frame(), false);  // move on, so the next rollback covers new frames
    }
    const double total = (rewind + replay) / n;
    printf("  %-12s frame %6.2f ms | 8-frame rollback %6.2f ms (rewind %5.2f + replay %6.2f), worst %6.2f ms = %3.0f%% "
           "of a %.2f ms frame\n",
           what, plain / frames, total, rewind / n, replay / n, worst, 100 * total / FRAME_MS, FRAME_MS);
}

// Two processes paced at 60 frames a second for 1,200 frames of play.
void traffic(int delay) {
    auto host = nprun::make_side("bench-host"), join = nprun::make_side("bench-join");
    const int port = nprun::free_port();
    std::vector<std::string> h = nprun::host_args(port, 2200, delay), j = nprun::join_args(
                                                                          "127.0.0.1:" + std::to_string(port), 2200, delay);
    for (auto* a : {&h, &j}) a->insert(a->end(), {"--net-fps", "60"});
    nprun::start(*host, h, {"SM2_NOREC=1"});
    nprun::start(*join, j, {"SM2_NOREC=1"});
    nprun::finish(*join, 120);
    nprun::finish(*host, 120);
    for (auto* s : {host.get(), join.get()}) {
        const std::string l = s->log();
        size_t at = l.find("netplay: ", l.find("state hash"));
        printf("  delay %d, %s: %s", delay, s == host.get() ? "host  " : "joiner",
               at == std::string::npos ? "(no figures)\n" : l.substr(at + 9, l.find('\n', at) - at - 8).c_str());
    }
}

}  // namespace

int main() {
    test_util::temp_dir_t dir("bench-netplay");
    const std::string files = std::string(TG_FILES) + "/sm2";
    std::string why;
    if (!real_machine_start("sm2", files, dir.path + "settings", &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    printf("netplay rollback on the test game (sm2):\n");
    rollbacks("interpreted");

    // The test game's module, built with cc by the program itself.
    auto built = nprun::make_side("bench-build");
    if (!nprun::build_module(*built)) {
        printf("  translated: the module could not be built\n");
    } else {
        for (const auto& e : std::filesystem::directory_iterator(built->dir->path + "cache"))
            if (e.path().extension() == ".so") {
                char msg[512];
                if (rec_build_load_file(e.path().c_str(), msg, sizeof msg)) rollbacks("translated");
                else printf("  translated: %s\n", msg);
            }
    }
    printf("netplay traffic while playing, per side (60 frames/s, interpreted):\n");
    traffic(2);
    return 0;
}
