// The UDP transport and the netplay protocol in one process: two sessions
// over real loopback sockets with stand-in machines, a raw socket speaking
// the protocol by hand where a test needs exact packets, and an injected
// clock for time-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/siphash.h"
#include "netplay/net.h"
#include "netplay/net_fake.h"
#include "platform/platform.h"

namespace {

double fake_now = 0;
double fake_clock() { return fake_now; }

const uint32_t LOOPBACK = 0x0100007f;  // 127.0.0.1 in memory order

struct clock_guard_t {
    clock_guard_t() {
        fake_now = 1000;
        net_set_clock(fake_clock);
    }
    ~clock_guard_t() { net_set_clock(nullptr); }
};

// A raw socket that plays the other side by hand.
struct raw_t {
    int sock = plat_udp_open(0);
    ~raw_t() { plat_udp_close(sock); }
    uint16_t port() const { return plat_udp_port(sock); }
    void send(uint16_t to, const uint8_t* p, int n) const { plat_udp_send(sock, LOOPBACK, to, p, (size_t)n); }
    // The next datagram of the type, skipping others; empty when none is waiting.
    std::string next(uint8_t type) const {
        uint8_t b[2048];
        uint32_t a;
        uint16_t port;
        for (int n; (n = plat_udp_recv(sock, &a, &port, b, sizeof b)) >= 0;)
            if (n >= 5 && b[4] == type) return std::string((const char*)b, (size_t)n);
        return "";
    }
};

std::string packet(uint8_t type, std::initializer_list<uint8_t> rest = {}) {
    std::string p = "SM2N";
    p += (char)type;
    for (uint8_t b : rest) p += (char)b;
    return p;
}

unsigned ring_index(uint32_t frame) { return frame & (NP_RING - 1); }

uint16_t host_port(np_side_t& host) {
    np_fake_use(host);
    return net_local_port();
}

// Each side's scripted input for a frame: different per side, changing often
// so that predictions go wrong.
// (Before the session runs the input frame is not yet known: nothing pressed.)
uint16_t script(int side, uint32_t frame) {
    return frame < 1000 ? 0 : (uint16_t)(((frame * 7 + side * 3) / 5) & 0xFFF);
}

// One update of the side with its scripted input.
int pump(np_side_t& side, int player) {
    np_fake_use(side);
    return netplay_update(script(player, netplay_input_frame()));
}

// The joiner joins the waiting host; both end up running (state 6).
void join_to(np_side_t& host, np_side_t& join, int join_delay = 2) {
    np_fake_use(host);
    const uint16_t port = net_local_port();
    np_fake_use(join);
    ASSERT_TRUE(netplay_join("127.0.0.1", port, join_delay));
    for (int i = 0; i < 400 && !(host.s->state == NP_RUNNING && join.s->state == NP_RUNNING); i++) {
        fake_now += 17;
        pump(join, 1);
        pump(host, 0);
    }
    ASSERT_EQ(host.s->state, NP_RUNNING);
    ASSERT_EQ(join.s->state, NP_RUNNING);
}

// Host and joiner connected and running.
void connect(np_side_t& host, np_side_t& join, int host_delay = 2, int join_delay = 2) {
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, host_delay));
    join_to(host, join, join_delay);
}

// A HELLO of this protocol matching the fake machine, without its cookie.
void make_hello(uint8_t hello[34], const np_fake_t& m, uint8_t delay = 2) {
    memset(hello, 0, 34);
    memcpy(hello, "SM2N", 4);
    hello[4] = NP_HELLO;
    put32(hello + 5, 3);
    put64(hello + 9, m.compat);
    put64(hello + 17, m.disk_id);
    hello[25] = delay;
}

// The raw joiner's HELLO to the selected host, then its cookie echoed in a
// second HELLO; true when the host answered the first with a cookie alone.
bool prove(raw_t& joiner, uint16_t port, uint8_t hello[34]) {
    joiner.send(port, hello, 26);
    plat_sleep_ms(20);
    netplay_update(0);
    plat_sleep_ms(20);
    const std::string c = joiner.next(NP_COOKIE);
    if (c.size() != 13) return false;
    memcpy(hello + 26, c.data() + 5, 8);
    joiner.send(port, hello, 34);
    plat_sleep_ms(20);
    netplay_update(0);
    return true;
}

std::string take_error(np_side_t& side) {
    np_fake_use(side);
    char e[256];
    return netplay_take_error(e, sizeof e) ? e : "";
}

}  // namespace

TEST(NetTransport, AddressTextAndEmptySocket) {
    net_addr_t a;
    const uint8_t bytes[4] = {192, 168, 1, 5};
    memcpy(&a.addr, bytes, 4);
    a.port = 7000;
    EXPECT_STREQ(net_addr_str(a), "192.168.1.5:7000");
    net_t* n = new net_t;
    net_select(n);
    ASSERT_TRUE(net_open(0));
    uint8_t b[16];
    net_addr_t from;
    EXPECT_EQ(net_recv(&from, b, sizeof b), -1);
    net_close();
    EXPECT_EQ(net_recv(&from, b, sizeof b), -1);
    net_select(nullptr);
    delete n;
    net_addr_t r;
    EXPECT_TRUE(net_resolve("127.0.0.1", 99, &r));
    EXPECT_EQ(r.addr, LOOPBACK);
    EXPECT_EQ(r.port, 99);
    EXPECT_FALSE(net_resolve("no-such-host.invalid", 1, &r));
}

TEST(NetTransport, BusyPortIsRefused) {
    raw_t busy;
    std::unique_ptr<net_t> n(new net_t);
    net_select(n.get());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(net_open(busy.port()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "net: cannot use UDP port " + std::to_string(busy.port()) + "\n");
    net_select(nullptr);
}

// The simulated network: loss, latency on the injected clock, and the
// length limit that holds only while simulating.
TEST(NetTransport, Simulation) {
    clock_guard_t clock;
    raw_t peer;
    std::unique_ptr<net_t> n(new net_t);
    net_select(n.get());
    ASSERT_TRUE(net_open(0));
    const net_addr_t to = {LOOPBACK, peer.port()};
    const std::string p = packet(NP_START);
    net_simulate(0, 0, 100);
    for (int i = 0; i < 20; i++) net_send(to, p.data(), (int)p.size());
    EXPECT_EQ(n->simq_n, 0);
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_START), "");

    net_simulate(100, 0, 0);
    net_send(to, p.data(), (int)p.size());
    fake_now += 99;
    net_addr_t from;
    uint8_t b[16];
    net_recv(&from, b, sizeof b);
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_START), "") << "sent before its latency";
    fake_now += 1;
    net_recv(&from, b, sizeof b);
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_START), p);

    std::string big(1401, 'x');
    big[4] = NP_START;
    net_send(to, big.data(), (int)big.size());
    fake_now += 200;
    net_recv(&from, b, sizeof b);
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_START), "") << "1401 bytes are dropped while simulating";
    net_simulate(0, 0, 0);
    net_send(to, big.data(), (int)big.size());
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_START).size(), 1401u);
    net_close();
    net_select(nullptr);
}

// A whole session: handshake, disk block, inputs with rollbacks, identical
// machines at every confirmed frame, and the joiner's own block back after.
TEST(Netplay, SessionAgreesThroughRollbacks) {
    clock_guard_t clock;
    for (int delay : {0, 2, 4}) {
        SCOPED_TRACE(delay);
        np_side_t host, join;
        for (int i = 0; i < NP_DISK_BLOCK; i++) host.fake.disk[i] = (uint8_t)(i * 13);
        host.fake.dip = 0xfffffeedu;
        host.fake.instant = true;
        join.fake.disk[5] = 0xAA;
        connect(host, join, delay, 0);
        EXPECT_EQ(join.s->delay, delay) << "the larger delay wins";
        EXPECT_EQ(memcmp(join.fake.disk, host.fake.disk, NP_DISK_BLOCK), 0);
        EXPECT_EQ(join.fake.dip, 0xfffffeedu);
        EXPECT_TRUE(join.fake.instant);
        np_fake_use(host);
        netplay_set_end(1400);
        np_fake_use(join);
        netplay_set_end(1400);
        // The joiner runs in bursts while the host waits, then the other
        // way round, so both predict wrongly and roll back.
        for (int round = 0; round < 3000; round++) {
            fake_now += 17;
            const bool host_turn = (round / 5) % 3 != 0, join_turn = (round / 7) % 3 != 1;
            if (join_turn) pump(join, 1);
            if (host_turn) pump(host, 0);
            if (host.s->checked >= 1400 && join.s->checked >= 1400) break;
        }
        ASSERT_EQ(host.s->checked, 1400u);
        ASSERT_EQ(join.s->checked, 1400u);
        EXPECT_EQ(host.fake.hash, join.fake.hash);
        EXPECT_GT(host.s->rollbacks + join.s->rollbacks, 0);
        EXPECT_LE(host.s->deepest_rollback, NP_MAX_PREDICT + 1);
        EXPECT_GT(join.fake.replays, 0);
        for (uint32_t f = 1000; f < 1400; f++) {
            const uint32_t want = script(0, f) | (uint32_t)script(1, f) << 16;
            const uint32_t got = host.fake.inputs[f - 1000].second;
            // Frames up to 1000 + delay: nothing pressed (the delay, then the
            // input taken before the session was running).
            ASSERT_EQ(got, f <= 1000u + delay ? 0u : want) << "frame " << f;
            ASSERT_EQ(join.fake.inputs[f - 1000].second, got) << "frame " << f;
        }
        np_fake_use(join);
        netplay_stop();
        EXPECT_EQ(join.fake.disk[5], 0xAA) << "the joiner's own block is back";
        EXPECT_EQ(join.fake.disk[6], 0);
        for (int i = 0; i < 10; i++) pump(host, 0);
        EXPECT_EQ(take_error(host), "Netplay: the other player left");
    }
}

// With delay 2 the first two frames run at once with nothing pressed; a side
// 9 frames ahead of the remote inputs stops.
TEST(Netplay, DelayFramesAndPredictionLimit) {
    clock_guard_t clock;
    np_side_t host, join;
    connect(host, join, 2, 2);
    for (int i = 0; i < 40; i++) pump(host, 0);
    EXPECT_EQ((int64_t)host.s->frame, host.s->remote_last + NP_MAX_PREDICT + 1);
    EXPECT_EQ(host.fake.inputs[0].second, 0u);
    EXPECT_EQ(host.fake.inputs[1].second, 0u);
}

// Pacing at a multiple of 30 frames, by the frames a side is ahead.
TEST(Netplay, PacingSkipsUpdatesWhenAhead) {
    clock_guard_t clock;
    const struct {
        int ahead, skipped;
    } cases[] = {{4, 2}, {2, 1}, {1, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.ahead);
        np_side_t host;
        raw_t peer;
        np_fake_use(host);
        ASSERT_TRUE(netplay_host(0, 0));
        netplay_t* s = host.s;
        // Running at frame 1020 with remote inputs known far ahead.
        s->state = NP_RUNNING;
        s->peer = {LOOPBACK, peer.port()};
        host.fake.frame = s->frame = s->checked = 1020;
        s->remote_last = 1100;
        s->remote_frame = 1020 - (uint32_t)c.ahead;
        s->got_input = true;
        s->last_heard = s->inputs_waited = net_now_ms();
        s->hash_compared = 1020;
        int skipped = 0;
        if (netplay_update(0) == 0) {
            skipped = 1;
            while (s->wait_frames > 0 && skipped < 10) {
                EXPECT_EQ(netplay_update(0), 0);
                skipped++;
            }
            // Level again: the next update runs the frame.
            s->remote_frame = s->frame;
            EXPECT_EQ(netplay_update(0), 1);
        }
        EXPECT_EQ(skipped, c.skipped);
    }
}

struct verdict_case_t {
    const char* name;
    uint64_t compat, disk;
    const char* joiner_error;
    const char* host_log;
};

// A joiner whose program or disk differs is turned away; the host keeps
// waiting and later accepts a matching joiner.
TEST(Netplay, HostRejectsDifferentGames) {
    clock_guard_t clock;
    const verdict_case_t cases[] = {
        {"build", 0x9999, 0x5678, "Netplay: the host has a different boot ROM version", "different boot ROM version"},
        {"disk", 0x1234, 0x9999, "Netplay: the host has a different disk image", "different disk image"},
    };
    np_side_t host;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        np_side_t join;
        join.fake.compat = c.compat;
        join.fake.disk_id = c.disk;
        const uint16_t port = host_port(host);
        np_fake_use(join);
        ASSERT_TRUE(netplay_join("127.0.0.1", port, 2));
        testing::internal::CaptureStderr();
        for (int i = 0; i < 20; i++) {
            fake_now += 17;
            pump(join, 1);
            pump(host, 0);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(take_error(join), c.joiner_error);
        EXPECT_NE(log.find(std::string("netplay: rejected 127.0.0.1:") ), std::string::npos) << log;
        EXPECT_NE(log.find(c.host_log), std::string::npos) << log;
        EXPECT_EQ(host.s->state, NP_HOST_WAITING);
        EXPECT_EQ(take_error(host), "");
    }
    // A HELLO of the protocol before cookies: verdict 1.
    raw_t raw;
    uint8_t hello[26] = {'S', 'M', '2', 'N', NP_HELLO};
    put32(hello + 5, 2);
    testing::internal::CaptureStderr();
    raw.send(host_port(host), hello, sizeof hello);
    plat_sleep_ms(20);
    pump(host, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("different program version"), std::string::npos);
    plat_sleep_ms(20);
    const std::string w = raw.next(NP_WELCOME);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w[5], 1);
    EXPECT_EQ(host.s->state, NP_HOST_WAITING);
    np_side_t good;
    connect(host, good);
}

// Time-outs on the injected clock: no answer while connecting, and a peer
// that falls silent while playing.
TEST(Netplay, TimeOuts) {
    clock_guard_t clock;
    {
        raw_t silent;
        np_side_t join;
        np_fake_use(join);
        ASSERT_TRUE(netplay_join("127.0.0.1", silent.port(), 2));
        fake_now += 29999;
        pump(join, 1);
        EXPECT_EQ(take_error(join), "");
        fake_now += 2;
        pump(join, 1);
        EXPECT_EQ(take_error(join), "Netplay: no answer from the host");
        EXPECT_FALSE(netplay_active());
    }
    {
        np_side_t host, join;
        connect(host, join);
        for (int i = 0; i < 20; i++) {
            pump(join, 1);
            pump(host, 0);
        }
        ASSERT_TRUE(host.s->got_input);
        fake_now += 3001;
        pump(host, 0);
        EXPECT_EQ(take_error(host), "Netplay: connection lost");
        for (int i = 0; i < 3; i++) pump(join, 1);
        EXPECT_EQ(take_error(join), "Netplay: the other player left");
    }
}

// Different hashes stop both sides with the desync message at the first
// hash frame after the difference; equal ones never do.
TEST(Netplay, DesyncStopsBothSides) {
    clock_guard_t clock;
    np_side_t host, join;
    join.fake.hash_skew_from = 1130;
    connect(host, join);
    for (int i = 0; i < 2000 && host.s->state == NP_RUNNING && join.s->state == NP_RUNNING && host.s->frame < 1300;
         i++) {
        fake_now += 17;
        pump(join, 1);
        pump(host, 0);
    }
    for (int i = 0; i < 5; i++) {
        pump(join, 1);
        pump(host, 0);
    }
    const std::string h = take_error(host), j = take_error(join);
    EXPECT_TRUE(h == "Netplay: desync at frame 1140 - the games no longer match" ||
                h == "Netplay: desync - the games no longer match")
        << h;
    EXPECT_TRUE(j == "Netplay: desync at frame 1140 - the games no longer match" ||
                j == "Netplay: desync - the games no longer match")
        << j;
    EXPECT_LT(host.s->frame, 1300u);
}

// Packets from a third socket during a session, and malformed ones from the
// peer, change nothing.
TEST(Netplay, ForeignAndMalformedPacketsChangeNothing) {
    clock_guard_t clock;
    np_side_t host, join;
    connect(host, join);
    for (int i = 0; i < 30; i++) {
        fake_now += 17;
        pump(join, 1);
        pump(host, 0);
    }
    raw_t third;
    uint8_t input[48 + 20] = {'S', 'M', '2', 'N', NP_INPUT};
    put32(input + 5, host.s->frame + 50);
    put32(input + 9, (uint32_t)host.s->remote_last + 1);
    input[13] = 10;
    for (int i = 0; i < 10; i++) put16(input + 14 + 2 * i, 0x555);
    const uint8_t bye[6] = {'S', 'M', '2', 'N', NP_BYE, 1};
    const uint8_t disk[1030] = {'S', 'M', '2', 'N', NP_DISK, 3};
    const uint16_t port = host_port(host);
    np_fake_use(host);
    const int64_t remote_last = host.s->remote_last;
    const uint32_t remote_ack = host.s->remote_ack;
    for (int i = 0; i < 3; i++) {
        third.send(port, input, sizeof input);
        third.send(port, bye, sizeof bye);
        third.send(port, disk, sizeof disk);
    }
    plat_sleep_ms(20);
    // Only the host's own packets are read: none from the joiner meanwhile.
    netplay_update(0);
    EXPECT_TRUE(netplay_running());
    EXPECT_EQ(host.s->remote_last, remote_last);
    EXPECT_EQ(host.s->remote_ack, remote_ack);
    EXPECT_EQ(take_error(host), "");

    // From the peer itself: an INPUT claiming more than 200 inputs, and a
    // DISK chunk past the block, handled directly.
    np_fake_use(join);
    const net_addr_t peer = join.s->peer;
    uint8_t big[14 + 2 * 201 + 34] = {'S', 'M', '2', 'N', NP_INPUT};
    put32(big + 9, (uint32_t)join.s->remote_last + 1);
    big[13] = 201;
    const int64_t before = join.s->remote_last;
    netplay_handle(peer, big, sizeof big);
    EXPECT_EQ(join.s->remote_last, before);
    join.s->state = NP_JOIN_RECEIVING_DISK;
    uint8_t chunk[1030] = {'S', 'M', '2', 'N', NP_DISK, 32};
    memset(chunk + 6, 0xEE, 1024);
    const uint32_t have = join.s->disk_have;
    netplay_handle(peer, chunk, sizeof chunk);
    EXPECT_EQ(join.s->disk_have, have);
    join.s->state = NP_RUNNING;
}

// A lost DISK chunk is sent again 30 ms later; START only after the joiner's
// acknowledgement shows all 32 chunks.
TEST(Netplay, DiskChunksAreResentUntilAcknowledged) {
    clock_guard_t clock;
    np_side_t host;
    raw_t joiner;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 2));
    const uint16_t port = net_local_port();
    uint8_t hello[34];
    make_hello(hello, host.fake);
    ASSERT_TRUE(prove(joiner, port, hello));
    ASSERT_EQ(host.s->state, NP_HOST_SENDING_DISK);
    fake_now += 31;
    netplay_update(0);
    plat_sleep_ms(20);
    int chunks = 0;
    while (joiner.next(NP_DISK).size() == 1030) chunks++;
    EXPECT_EQ(chunks, 32);
    // The WELCOME was lost: the joiner's repeated HELLO gets it again.
    joiner.send(port, hello, sizeof hello);
    plat_sleep_ms(20);
    netplay_update(0);
    plat_sleep_ms(20);
    const std::string welcome = joiner.next(NP_WELCOME);
    ASSERT_EQ(welcome.size(), 12u);
    EXPECT_EQ(welcome[5], 0);
    // All but chunk 7 acknowledged: only chunk 7 again, not before 30 ms.
    uint8_t ack[9] = {'S', 'M', '2', 'N', NP_DISK_ACK};
    put32(ack + 5, ~(1u << 7));
    joiner.send(port, ack, sizeof ack);
    plat_sleep_ms(20);
    fake_now += 10;
    netplay_update(0);
    plat_sleep_ms(20);
    EXPECT_EQ(joiner.next(NP_DISK), "");
    fake_now += 25;
    netplay_update(0);
    plat_sleep_ms(20);
    const std::string again = joiner.next(NP_DISK);
    ASSERT_EQ(again.size(), 1030u);
    EXPECT_EQ(again[5], 7);
    EXPECT_EQ(joiner.next(NP_START), "");
    put32(ack + 5, 0xffffffffu);
    joiner.send(port, ack, sizeof ack);
    plat_sleep_ms(20);
    netplay_update(0);
    plat_sleep_ms(20);
    EXPECT_EQ(joiner.next(NP_START).size(), 5u);
    EXPECT_EQ(host.s->state, NP_HOST_STARTED);
}

// The process's own session sends through the transport that net_simulate
// set up (as the headless test and the front end call them).
TEST(Netplay, OwnSessionUsesTheSimulatedNetwork) {
    clock_guard_t clock;
    raw_t peer;
    np_side_t machine;
    np_fake_use(machine);  // its stand-in machine, for the process's own session
    netplay_select(nullptr);
    net_select(nullptr);
    netplay_set_machine(NP_FAKE_MACHINE);
    net_simulate(0, 0, 100);
    ASSERT_TRUE(netplay_join("127.0.0.1", peer.port(), 2));
    for (int i = 0; i < 5; i++) {
        fake_now += 300;
        netplay_update(0);
    }
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_HELLO), "") << "HELLO sent past the simulated loss";
    net_simulate(0, 0, 0);
    fake_now += 300;
    netplay_update(0);
    plat_sleep_ms(20);
    EXPECT_EQ(peer.next(NP_HELLO).size(), 26u);
    netplay_stop();
    netplay_set_machine(NETPLAY_CORE);
}

// However a session ends (this side leaves or the other does), each side's
// disk settings area is its own again: the host's block the joiner played on
// and what the match wrote on either machine are gone.
TEST(Netplay, EachSideGetsItsOwnSettingsBackWhenTheSessionEnds) {
    clock_guard_t clock;
    for (bool host_leaves : {true, false}) {
        SCOPED_TRACE(host_leaves ? "the host leaves" : "the joiner leaves");
        np_side_t host, join;
        memset(host.fake.disk, 0x11, NP_DISK_BLOCK);
        memset(join.fake.disk, 0x22, NP_DISK_BLOCK);
        connect(host, join);
        EXPECT_EQ(join.fake.disk[5], 0x11) << "the joiner plays on the host's block";
        // The match writes a high score on both machines.
        host.fake.disk[100] = join.fake.disk[100] = 0x77;
        np_side_t& leaver = host_leaves ? host : join;
        np_side_t& other = host_leaves ? join : host;
        np_fake_use(leaver);
        netplay_stop();
        for (int i = 0; i < 5 && other.s->state != NP_IDLE; i++) {
            plat_sleep_ms(5);
            fake_now += 17;
            pump(other, host_leaves ? 1 : 0);
        }
        EXPECT_EQ(take_error(other), "Netplay: the other player left");
        EXPECT_EQ(std::string((const char*)host.fake.disk, NP_DISK_BLOCK), std::string(NP_DISK_BLOCK, '\x11'));
        EXPECT_EQ(std::string((const char*)join.fake.disk, NP_DISK_BLOCK), std::string(NP_DISK_BLOCK, '\x22'));
    }
}

TEST(NetTransport, PortNumbers) {
    const struct {
        const char* text;
        bool ok;
        uint16_t port;
    } cases[] = {{"1", true, 1},      {"7845", true, 7845}, {"65535", true, 65535}, {"0", false, 0},
                 {"65536", false, 0}, {"70000", false, 0},  {"-5", false, 0},       {"", false, 0},
                 {"80x", false, 0},   {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(net_parse_port(c.text, &port), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(port, c.port) << c.text;
    }
}

// The keyed hash behind the cookies gives the published SipHash-2-4 results
// (key 00..0f, messages 00, 00 01, ...).
TEST(NetCookie, KeyedHashMatchesReferenceVectors) {
    uint8_t key_bytes[16], msg[64];
    for (int i = 0; i < 64; i++) msg[i] = (uint8_t)i;
    memcpy(key_bytes, msg, 16);
    const uint64_t key[2] = {get64(key_bytes), get64(key_bytes + 8)};
    const struct {
        size_t n;
        uint64_t want;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {15, 0xa129ca6149be45e5ull},
                 {63, 0x958a324ceb064572ull}};
    for (const auto& c : cases) EXPECT_EQ(siphash24(key, msg, c.n), c.want) << c.n;
}

// A HELLO from an address that has not shown it receives there gets only a
// cookie, smaller than the HELLO; the host keeps waiting and plays the real
// joiner. A wrong cookie proves nothing.
TEST(Netplay, StrangerHelloGetsOnlyACookie) {
    clock_guard_t clock;
    np_side_t host;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 2));
    const uint16_t port = net_local_port();
    raw_t stranger;
    uint8_t hello[34];
    make_hello(hello, host.fake);
    stranger.send(port, hello, 26);
    put64(hello + 26, 0x1234567890abcdefull);
    stranger.send(port, hello, 34);
    plat_sleep_ms(20);
    for (int i = 0; i < 20; i++) {
        fake_now += 31;
        netplay_update(0);
    }
    plat_sleep_ms(20);
    EXPECT_EQ(host.s->state, NP_HOST_WAITING);
    uint8_t b[2048];
    uint32_t a;
    uint16_t from;
    int cookies = 0;
    for (int n; (n = plat_udp_recv(stranger.sock, &a, &from, b, sizeof b)) >= 0;) {
        EXPECT_EQ(b[4], NP_COOKIE);
        EXPECT_LE(n, 26);
        cookies++;
    }
    EXPECT_EQ(cookies, 2);
    np_side_t join;
    join_to(host, join);
    EXPECT_EQ(stranger.next(NP_DISK), "");
}

// A joiner that proves its address and then falls silent during the disk
// transfer is dropped alone: the host goes back to waiting, with no error,
// and plays the next joiner.
TEST(Netplay, SilentJoinerTimesOutAlone) {
    clock_guard_t clock;
    np_side_t host;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 1));
    const uint16_t port = net_local_port();
    raw_t gone;
    uint8_t hello[34];
    make_hello(hello, host.fake, 4);
    ASSERT_TRUE(prove(gone, port, hello));
    ASSERT_EQ(host.s->state, NP_HOST_SENDING_DISK);
    testing::internal::CaptureStderr();
    fake_now += 5001;
    netplay_update(0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.s->state, NP_HOST_WAITING);
    EXPECT_NE(log.find("netplay: 127.0.0.1:" + std::to_string(gone.port()) +
                       " stopped answering; waiting for another player\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(take_error(host), "");
    np_side_t join;
    join_to(host, join, 0);
    EXPECT_EQ(join.s->delay, 1) << "the dropped joiner's delay is gone with it";
}

// Only an accepted joiner changes the host: a rejected HELLO's delay is not
// taken, nor a delay beyond what the sides can play; a host's WELCOME with
// such a delay or an unknown verdict stops the joiner with what is wrong.
TEST(Netplay, OnlyAnAcceptedPeerChangesTheHost) {
    clock_guard_t clock;
    np_side_t host;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 1));
    const uint16_t port = net_local_port();
    raw_t other;
    uint8_t hello[34];
    make_hello(hello, host.fake, 4);
    put32(hello + 5, 2);
    other.send(port, hello, 26);
    make_hello(hello, host.fake, 200);
    testing::internal::CaptureStderr();
    prove(other, port, hello);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("input delay 200 is not 0 to 4"), std::string::npos) << log;
    EXPECT_EQ(host.s->state, NP_HOST_WAITING);
    EXPECT_EQ(host.s->delay, 1);
    np_side_t join;
    join_to(host, join, 0);
    EXPECT_EQ(join.s->delay, 1);
    EXPECT_EQ(host.s->delay, 1);

    EXPECT_FALSE(netplay_host(0, 5));
    EXPECT_EQ(take_error(host), "Netplay: an input delay of 5 frames does not work (0 to 4)");
    np_fake_use(join);
    EXPECT_FALSE(netplay_join("127.0.0.1", 1, -1));
    EXPECT_EQ(take_error(join), "Netplay: an input delay of -1 frames does not work (0 to 4)");

    const struct {
        uint8_t verdict, delay;
        const char* error;
    } cases[] = {
        {0, 200, "Netplay: the host asked for an input delay of 200 frames (0 to 4 work)"},
        {4, 2, "Netplay: the host's answer is not one this program knows - the host may run a newer version"},
        {255, 2, "Netplay: the host's answer is not one this program knows - the host may run a newer version"},
        {3, 2, "Netplay: the host has a different disk image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        raw_t fake_host;
        np_side_t j;
        np_fake_use(j);
        ASSERT_TRUE(netplay_join("127.0.0.1", fake_host.port(), 2));
        const uint8_t w[12] = {'S', 'M', '2', 'N', NP_WELCOME, c.verdict, c.delay, 0xff, 0xff, 0xff, 0xff, 0};
        netplay_handle(j.s->peer, w, sizeof w);
        EXPECT_EQ(take_error(j), c.error);
        EXPECT_FALSE(netplay_active());
    }
}

// A flood of refused HELLOs writes a few lines, then one line with the count
// of the rest once the interval is over.
TEST(Netplay, TurnedAwayPacketsAreLoggedWithinLimits) {
    clock_guard_t clock;
    np_side_t host;
    np_fake_use(host);
    ASSERT_TRUE(netplay_host(0, 2));
    const uint16_t port = net_local_port();
    raw_t flood;
    uint8_t hello[34];
    make_hello(hello, host.fake);
    put64(hello + 9, 0x9999);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 10; round++) {
        for (int i = 0; i < 50; i++) flood.send(port, hello, 26);
        plat_sleep_ms(5);
        netplay_update(0);
        fake_now += 100;
    }
    fake_now += 10000;
    netplay_update(0);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "netplay: rejected 127.0.0.1:" + std::to_string(flood.port()) + ": different boot ROM version\n";
    std::string ten;
    for (int i = 0; i < 10; i++) ten += line;
    EXPECT_EQ(log, ten + "netplay: 490 more packets turned away (10 lines in 10 s are shown)\n");
}

namespace {

// An INPUT packet from the peer as netplay_handle takes it, carrying no
// inputs: ack, frame, advantage, hash frame and hash, time and echo.
std::string input_packet(uint32_t ack, uint32_t first, uint32_t frame, int16_t adv, uint32_t hf, uint64_t hash,
                         uint64_t time_us, uint64_t echo_us) {
    uint8_t p[48] = {'S', 'M', '2', 'N', NP_INPUT};
    put32(p + 5, ack);
    put32(p + 9, first);
    uint8_t* t = p + 14;
    put32(t, frame);
    put16(t + 4, (uint16_t)adv);
    put32(t + 6, hf);
    put64(t + 10, hash);
    put64(t + 18, time_us);
    put64(t + 26, echo_us);
    return std::string((const char*)p, sizeof p);
}

void handle(np_side_t& side, const std::string& p) {
    np_fake_use(side);
    netplay_handle(side.s->peer, (const uint8_t*)p.data(), (int)p.size());
}

}  // namespace

// Echoed times, frames, advantages and acks the peer cannot have are not
// believed: the ping stays what the network gives, pacing does not wait, and
// this side keeps sending the inputs the peer lacks.
TEST(Netplay, ImpossibleTimesAndFramesAreNotBelieved) {
    clock_guard_t clock;
    np_side_t host, join;
    connect(host, join);
    for (int i = 0; i < 60; i++) {
        fake_now += 17;
        pump(join, 1);
        fake_now += 3;
        pump(host, 0);
    }
    netplay_t* s = host.s;
    const double rtt = s->rtt_ms;
    const int adv = s->remote_adv;
    ASSERT_GT(rtt, 0);
    ASSERT_LT(rtt, 50);
    const uint64_t now_us = (uint64_t)(net_now_ms() * 1000);
    const uint32_t hf = 1000;
    const uint64_t hash = s->hashes[ring_index(hf)];
    const uint32_t ack = s->remote_ack, first = (uint32_t)s->remote_last + 1, rf = s->remote_frame;
    const struct {
        const char* name;
        std::string p;
    } cases[] = {
        {"future echo", input_packet(ack, first, rf, (int16_t)adv, hf, hash, 1, now_us + 5000000000ull)},
        {"echo 2 s old", input_packet(ack, first, rf, (int16_t)adv, hf, hash, 1, now_us - 2000000)},
        {"echo before the session", input_packet(ack, first, rf, (int16_t)adv, hf, hash, 1, 5)},
        {"advantage -32768", input_packet(ack, first, rf, INT16_MIN, hf, hash, 1, 0)},
        {"frame far ahead", input_packet(ack, first, s->frame + 5000, (int16_t)adv, hf, hash, 1, 0)},
        {"future ack", input_packet(s->local_last + 100, first, rf, (int16_t)adv, hf, hash, 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle(host, c.p);
        EXPECT_EQ(s->rtt_ms, rtt);
        EXPECT_EQ(s->remote_adv, adv);
        EXPECT_EQ(s->remote_frame, rf);
        EXPECT_EQ(s->remote_ack, ack);
        EXPECT_TRUE(netplay_running());
    }
    // A single slow sample is an outlier; a run of them is the network.
    // (Echoes of times this side sent, answered 800 ms later.)
    fake_now += 800;
    handle(host, input_packet(ack, first, rf, adv, hf, hash, 1, s->last_echo + 1000));
    EXPECT_EQ(s->rtt_ms, rtt);
    for (int i = 0; i < 8; i++) handle(host, input_packet(ack, first, rf, adv, hf, hash, 1, s->last_echo + 1000));
    EXPECT_GT(s->rtt_ms, rtt + 50);
    EXPECT_LE(s->rtt_ms, 1000);
}

// Every wait has an end with a message: a host that never sends START, a
// peer that is heard but sends no inputs, a peer whose hashes are all 0.
TEST(Netplay, EveryWaitEnds) {
    clock_guard_t clock;
    {
        raw_t fake_host;
        np_side_t j;
        np_fake_use(j);
        ASSERT_TRUE(netplay_join("127.0.0.1", fake_host.port(), 2));
        const uint8_t w[12] = {'S', 'M', '2', 'N', NP_WELCOME, 0, 2, 0xff, 0xff, 0xff, 0xff, 0};
        netplay_handle(j.s->peer, w, sizeof w);
        uint8_t chunk[1030] = {'S', 'M', '2', 'N', NP_DISK, 0};
        for (int i = 0; i < 40 && netplay_active(); i++) {
            netplay_handle(j.s->peer, chunk, sizeof chunk);
            fake_now += 1000;
            netplay_update(0);
        }
        EXPECT_EQ(take_error(j), "Netplay: the host did not start the game");
    }
    {
        np_side_t host, join;
        connect(host, join);
        for (int i = 0; i < 20; i++) {
            fake_now += 17;
            pump(join, 1);
            pump(host, 0);
        }
        // The joiner's packets keep coming but carry no new inputs.
        const uint32_t ack = host.s->remote_ack, first = (uint32_t)host.s->remote_last + 1;
        for (int i = 0; i < 400 && netplay_running(); i++) {
            fake_now += 17;
            handle(host, input_packet(ack, first, 1000, 0, 1000, 0, 1, 0));
            pump(host, 0);
        }
        EXPECT_EQ(take_error(host), "Netplay: the other player's inputs stopped coming");
    }
    {
        np_side_t host, join;
        join.fake.no_hashes = true;
        connect(host, join);
        for (int i = 0; i < 2000 && host.s->state == NP_RUNNING; i++) {
            fake_now += 17;
            pump(join, 1);
            pump(host, 0);
        }
        // The joiner, with no hashes of its own, sees none compared either.
        const std::string none = "Netplay: the other player's game sends no state checks - a desync could not be seen";
        for (int i = 0; i < 5; i++) {
            pump(join, 1);
            pump(host, 0);
        }
        const std::string h = take_error(host), j = take_error(join);
        EXPECT_TRUE(h == none || (h == "Netplay: the other player left" && j == none)) << h << " / " << j;
        EXPECT_LT(host.s->frame, 1700u);
    }
}
