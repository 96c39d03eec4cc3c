// Netplay between two real processes on loopback with the test game: the
// headless netplay test played to the end with equal state hashes, desync
// detection, a host that turns away other games and keeps waiting, a peer
// that dies, and a busy port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <filesystem>
#include <fstream>

#include "netplay/netplay_run.h"

using namespace nprun;

namespace {

const int MATCH_END = 4000;  // 3,000 frames from the common start at 1000
const int SECONDS = 300;

std::string where(int port) { return "127.0.0.1:" + std::to_string(port); }

// A UDP socket of the test's own on loopback.
struct udp_t {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    udp_t() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
    }
    ~udp_t() { close(fd); }
    int port() const {
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        return ntohs(a.sin_port);
    }
    void send(int to, const std::string& p) const {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)to);
        sendto(fd, p.data(), p.size(), 0, (sockaddr*)&a, sizeof a);
    }
    // The next datagram within `ms` ("" when none came).
    std::string next(int ms) const {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "";
        char b[2048];
        const ssize_t n = recv(fd, b, sizeof b, 0);
        return n < 0 ? "" : std::string(b, (size_t)n);
    }
};

// Host and joiner play the match; both must end with the same hash and no
// desync. The rollback figures of both sides go to the test's output.
void play_match(side_t& host, side_t& join, int delay, const std::vector<std::string>& env) {
    const int port = free_port();
    start(host, host_args(port, MATCH_END, delay), env);
    start(join, join_args(where(port), MATCH_END, delay), env);
    EXPECT_EQ(finish(join, SECONDS), 0) << join.log();
    EXPECT_EQ(finish(host, SECONDS), 0) << host.log();
    ASSERT_EQ(host.state_hash().size(), 16u) << host.log();
    EXPECT_EQ(host.state_hash(), join.state_hash());
    EXPECT_NE(host.log().find("at frame " + std::to_string(MATCH_END)), std::string::npos) << host.log();
    for (side_t* s : {&host, &join}) {
        const std::string l = s->log();
        EXPECT_EQ(l.find("desync"), std::string::npos) << l;
        size_t at = l.find("netplay: ", l.find("state hash"));
        if (at != std::string::npos) printf("delay %d: %s", delay, l.substr(at, l.find('\n', at) - at + 1).c_str());
    }
}

}  // namespace

TEST(NetplayProgram, MatchAgreesInterpreted) {
    for (int delay : {0, 2, 4}) {
        SCOPED_TRACE(delay);
        auto host = make_side("host"), join = make_side("join");
        play_match(*host, *join, delay, {"SM2_NOREC=1"});
    }
}

TEST(NetplayProgram, MatchAgreesTranslated) {
    auto built = make_side("build");
    ASSERT_TRUE(build_module(*built)) << built->log();
    for (int delay : {0, 2, 4}) {
        SCOPED_TRACE(delay);
        auto host = make_side("host"), join = make_side("join");
        share_module(*built, *host);
        share_module(*built, *join);
        play_match(*host, *join, delay, {});
        for (side_t* s : {host.get(), join.get()})
            EXPECT_NE(s->log().find("rec: translated code loaded"), std::string::npos) << s->log();
    }
}

// A first start meets a peer whose translated code is ready: a headless
// program without any module (an empty cache), and a program in a window
// whose code is still building in the background. Translated and
// interpreted machines are the same machine, so the session starts and the
// hashes the sides compare every 60 frames agree to the end.
TEST(NetplayProgram, FirstStartPlaysWithAPeerOnTranslatedCode) {
    auto built = make_side("build");
    ASSERT_TRUE(build_module(*built)) << built->log();
    for (bool window : {false, true}) {
        SCOPED_TRACE(window ? "first start in a window, building" : "first start headless, no module");
        auto host = make_side("host"), join = make_side("join");
        share_module(*built, *join);
        const int port = free_port();
        // The window plays in real time: ten hash frames there.
        const int end = window ? 1600 : MATCH_END;
        if (window)
            start(*host, {"--host", std::to_string(port)}, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
        else
            start(*host, host_args(port, end, 2), {});
        start(*join, join_args(where(port), end, 2), {});
        EXPECT_EQ(finish(*join, SECONDS), 0) << join->log();
        EXPECT_NE(join->log().find("rec: translated code loaded"), std::string::npos) << join->log();
        EXPECT_NE(join->log().find("at frame " + std::to_string(end)), std::string::npos) << join->log();
        if (window) {
            EXPECT_NE(host->log().find("netplay: playing as player 1"), std::string::npos) << host->log();
            kill_side(*host, true);
        } else {
            EXPECT_EQ(finish(*host, SECONDS), 0) << host->log();
            EXPECT_EQ(host->log().find("rec: translated code"), std::string::npos) << host->log();
            EXPECT_NE(host->log().find("at frame " + std::to_string(end)), std::string::npos) << host->log();
        }
        for (side_t* s : {host.get(), join.get()}) EXPECT_EQ(s->log().find("desync"), std::string::npos) << s->log();
    }
}

// A deliberate desync on one side stops both at the first hash frame after
// it (1500 is one: hashes are compared every 60 frames).
TEST(NetplayProgram, DesyncStopsBoth) {
    auto host = make_side("host"), join = make_side("join");
    const int port = free_port();
    start(*host, host_args(port, MATCH_END, 4), {"SM2_NOREC=1"});
    start(*join, join_args(where(port), MATCH_END, 4), {"SM2_NOREC=1", "SM2_DESYNC_AT=1500"});
    EXPECT_EQ(finish(*join, SECONDS), 2) << join->log();
    EXPECT_EQ(finish(*host, SECONDS), 2) << host->log();
    const std::string both = host->log() + join->log();
    EXPECT_NE(both.find("Netplay: desync at frame 1500 - the games no longer match\n"), std::string::npos) << both;
    for (side_t* s : {host.get(), join.get()}) {
        const std::string l = s->log();
        EXPECT_TRUE(l.find("Netplay: desync at frame 1500 - the games no longer match\n") != std::string::npos ||
                    l.find("Netplay: desync - the games no longer match\n") != std::string::npos)
            << l;
        EXPECT_EQ(l.find("state hash"), std::string::npos) << l;
        EXPECT_NE(l.find("netplay: the state at frame "), std::string::npos) << l;
    }
    // The detecting side saved the state of frame 1500; the two files differ
    // in the poked RAM2 page.
    std::vector<std::string> files;
    for (side_t* s : {host.get(), join.get()})
        for (const auto& e : std::filesystem::directory_iterator(s->dir->path))
            if (e.path().filename().string().rfind("netplay-desync-p", 0) == 0) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u);
    auto diff = make_side("diff");
    start(*diff, {"--state-diff", files[0], files[1]}, {"SM2_NOREC=1"});
    EXPECT_EQ(finish(*diff, 60), 0) << diff->log();
    const std::string out = test_util::read_file(diff->dir->path + "stdout.txt");
    EXPECT_NE(out.find("RAM2 page "), std::string::npos) << out;
    EXPECT_NE(out.find(" differ"), std::string::npos) << out;
}

// Joiners with another disk image or another boot ROM are turned away with
// the right verdict; the host keeps waiting and then plays a good joiner.
TEST(NetplayProgram, HostRejectsOtherGamesAndKeepsWaiting) {
    auto host = make_side("host");
    const int port = free_port();
    const int end = 1200;
    start(*host, host_args(port, end, 2), {"SM2_NOREC=1"});

    // A copy of the disk image differing in one sampled byte (4 MB in), and
    // of the boot ROM differing in its last byte.
    auto other = make_side("other");
    const std::string files = std::string(TG_FILES) + "/sm2/";
    const std::string disk = other->dir->path + "other.raw", rom = other->dir->path + "sm2-l14.u98";
    ASSERT_EQ(system(("cp --sparse=always " + files + "svmom2.raw " + disk).c_str()), 0);
    std::filesystem::copy_file(files + "sm2-l14.u98", rom);
    {
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4 << 20);
        f.put('\x5a');
        std::fstream r(rom, std::ios::in | std::ios::out | std::ios::binary);
        r.seekp(512 * 1024 - 1);
        r.put('\x01');
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* joiner_error;
        const char* host_log;
    } cases[] = {
        {"disk", {"--disk", disk}, "Netplay: the host has a different disk image\n", ": different disk image\n"},
        {"rom", {"--rom", rom}, "Netplay: the host has a different boot ROM version\n", ": different boot ROM version\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto join = make_side(c.name);
        std::vector<std::string> args = join_args(where(port), end, 2);
        args.insert(args.end(), c.args.begin(), c.args.end());
        start(*join, args, {"SM2_NOREC=1"});
        EXPECT_EQ(finish(*join, SECONDS), 2) << join->log();
        EXPECT_NE(join->log().find(c.joiner_error), std::string::npos) << join->log();
        EXPECT_TRUE(wait_for(*host, c.host_log, 10)) << host->log();
    }
    auto good = make_side("good");
    start(*good, join_args(where(port), end, 2), {"SM2_NOREC=1"});
    EXPECT_EQ(finish(*good, SECONDS), 0) << good->log();
    EXPECT_EQ(finish(*host, SECONDS), 0) << host->log();
    EXPECT_EQ(host->state_hash(), good->state_hash());
    EXPECT_EQ(host->log().find("Netplay: "), std::string::npos) << host->log();
}

// A stranger replays a joiner's HELLO (the same for everyone with the same
// build and game) from a socket of its own before the real joiner comes: it
// gets a cookie, smaller than its HELLO, and nothing else; the host keeps
// waiting and plays the real joiner to equal hashes.
TEST(NetplayProgram, StrangersHelloBeforeTheJoiner) {
    udp_t stranger;
    std::string hello;
    {
        // A joiner's HELLO, caught by a socket standing in for the host.
        auto caught = make_side("caught");
        start(*caught, join_args(where(stranger.port()), 1200, 2), {"SM2_NOREC=1"});
        for (int i = 0; i < 600 && hello.empty(); i++) {
            const std::string p = stranger.next(100);
            if (p.size() >= 5 && p.compare(0, 4, "SM2N") == 0 && p[4] == 1) hello = p;
        }
        kill_side(*caught);
    }
    ASSERT_EQ(hello.size(), 26u);
    while (!stranger.next(50).empty()) {
    }
    auto host = make_side("host"), join = make_side("join");
    const int port = free_port();
    start(*host, host_args(port, MATCH_END, 2), {"SM2_NOREC=1"});
    std::string answer;
    for (int i = 0; i < 600 && answer.empty(); i++) {
        stranger.send(port, hello);
        answer = stranger.next(100);
    }
    ASSERT_EQ(answer.size(), 13u) << host->log();
    EXPECT_EQ(answer[4], 8) << "a cookie";
    start(*join, join_args(where(port), MATCH_END, 2), {"SM2_NOREC=1"});
    EXPECT_EQ(finish(*join, SECONDS), 0) << join->log();
    EXPECT_EQ(finish(*host, SECONDS), 0) << host->log();
    ASSERT_EQ(host->state_hash().size(), 16u) << host->log();
    EXPECT_EQ(host->state_hash(), join->state_hash());
    for (std::string p; !(p = stranger.next(50)).empty();) EXPECT_LE(p.size(), 26u) << "only answers to its HELLOs";
}

// Ports and delays the program cannot use are refused with a line saying so.
TEST(NetplayProgram, UnusablePortsAndDelaysAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--net-host", "0"}, "netplay: --net-host 0: not a port number from 1 to 65535\n"},
        {{"--net-host", "70000"}, "netplay: --net-host 70000: not a port number from 1 to 65535\n"},
        {{"--net-join", "127.0.0.1:0"}, "netplay: --net-join 127.0.0.1:0: not HOST:PORT\n"},
        {{"--set", "netplay.port=70000", "--net-host", "7845"},
         "--set netplay.port=70000: bad value, keeping \"7845\"\n"},
        {{"--net-host", std::to_string(free_port()), "--net-delay", "9"},
         "Netplay: an input delay of 9 frames does not work (0 to 4)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto side = make_side("refused");
        std::vector<std::string> args = {"--headless", "1200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        start(*side, args, {"SM2_NOREC=1"});
        EXPECT_EQ(finish(*side, 60), 1) << side->log();
        EXPECT_NE(side->log().find(c.line), std::string::npos) << side->log();
    }
}

// Killing one side ends the other with "connection lost".
TEST(NetplayProgram, KilledPeerGivesConnectionLost) {
    auto host = make_side("host"), join = make_side("join");
    const int port = free_port();
    start(*host, host_args(port, 100000, 2), {"SM2_NOREC=1"});
    start(*join, join_args(where(port), 100000, 2), {"SM2_NOREC=1"});
    ASSERT_TRUE(wait_for(*join, "netplay: playing as player 2", SECONDS)) << join->log();
    ASSERT_TRUE(wait_for(*host, "netplay: playing as player 1", 30)) << host->log();
    sleep(1);
    kill_side(*join);
    EXPECT_EQ(finish(*host, 30), 2) << host->log();
    EXPECT_NE(host->log().find("\nNetplay: connection lost\n"), std::string::npos) << host->log();
}

namespace {

// A windowed program (offscreen video, no sound device) joining the host.
void start_window_joiner(side_t& join, int port, const std::vector<std::string>& env) {
    std::vector<std::string> all = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    all.insert(all.end(), env.begin(), env.end());
    start(join, {"--join", where(port)}, all);
}

}  // namespace

// A player who quits in the middle of a session (SIGTERM and SIGINT reach
// the window's quit path): the joiner's own settings file, which differs
// from the host's, is byte for byte what it was, and the host hears at once
// that the other player left instead of losing the connection 3 s later.
TEST(NetplayProgram, JoinerQuittingKeepsItsSettingsAndTellsTheHost) {
    const std::string image = test_util::read_file(std::string(TG_FILES) + "/sm2/svmom2.raw");
    ASSERT_GE(image.size(), 32768u);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        auto host = make_side("host"), join = make_side("join");
        // The joiner's own block: the image's with the last byte (a sector
        // the game never uses) changed.
        std::string own = image.substr(0, 32768);
        own.back() ^= 0x5a;
        std::filesystem::create_directory(join->dir->path + "saves");
        const std::string settings = join->dir->path + "saves/sm2-l14.settings";
        test_util::write_file(settings, own);
        const int port = free_port();
        start(*host, host_args(port, 100000, 2), {"SM2_NOREC=1"});
        start_window_joiner(*join, port, {"SM2_NOREC=1"});
        ASSERT_TRUE(wait_for(*join, "netplay: playing as player 2", SECONDS)) << join->log();
        ASSERT_TRUE(wait_for(*host, "netplay: playing as player 1", 30)) << host->log();
        sleep(2);
        kill((pid_t)join->pid, sig);
        EXPECT_EQ(finish(*join, 30), 0) << join->log();
        EXPECT_TRUE(test_util::read_file(settings) == own) << "the joiner's settings file changed";
        EXPECT_EQ(finish(*host, 2), 2) << host->log();
        EXPECT_NE(host->log().find("\nNetplay: the other player left\n"), std::string::npos) << host->log();
    }
}

// A port another program holds: the port message and exit status 1.
TEST(NetplayProgram, BusyPort) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
    getsockname(s, (sockaddr*)&a, &len);
    const int port = ntohs(a.sin_port);
    auto host = make_side("host");
    start(*host, host_args(port, 1200, 2), {"SM2_NOREC=1"});
    EXPECT_EQ(finish(*host, 60), 1) << host->log();
    const std::string p = std::to_string(port);
    EXPECT_NE(host->log().find("net: cannot use UDP port " + p + "\nNetplay: UDP port " + p + " is not available\n"),
              std::string::npos)
        << host->log();
    close(s);
}
