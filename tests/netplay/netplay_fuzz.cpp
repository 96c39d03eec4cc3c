// libFuzzer target: arbitrary datagrams into the netplay packet handler in
// every session state, from the peer and from a stranger, with updates (and
// so frames, rollbacks and time-outs) between them on a stand-in machine.
//
// Input: byte 0 picks the starting state; then records of
//   [flags] [length low] [length high] [bytes...]
// where flags bit 0 = from a stranger, bit 1 = a HELLO of at least 34 bytes
// carries the host's right cookie for its sender (which the fuzzer could
// never guess), bits 2-7 = four-millisecond steps the clock moves before an
// update that follows the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "netplay/net.h"
#include "netplay/net_fake.h"

namespace {

double fake_now;
double fake_clock() { return fake_now; }

const net_addr_t PEER = {0x0100007f, 7845}, STRANGER = {0x0200007f, 7845};

void check(bool ok) {
    if (!ok) abort();
}

// A session in the picked state, reached through the protocol's own packets
// where a state needs a session to have begun.
void enter(netplay_t* s, int mode) {
    s->peer = PEER;
    s->last_heard = fake_now;
    s->delay = s->own_delay = mode & 8 ? 4 : 2;
    // A joiner that has the host's cookie already.
    s->has_cookie = mode & 16;
    s->cookie = 0x0123456789abcdefull;
    const int st = mode % 8;
    s->host = st == 0 || st == 2 || st == 4 || st == 6;
    switch (st) {
    case 0: s->state = NP_HOST_WAITING; break;
    case 1: s->state = NP_JOIN_CONNECTING; break;
    case 2: s->state = NP_HOST_SENDING_DISK; break;
    case 3: s->state = NP_JOIN_RECEIVING_DISK; s->disk_have = 0x0000ffff; break;
    case 4: s->state = NP_HOST_STARTED; break;
    case 5: {
        s->state = NP_JOIN_RECEIVING_DISK;
        s->disk_have = 0xffffffffu;
        const uint8_t start[5] = {'S', 'M', '2', 'N', NP_START};
        netplay_handle(PEER, start, sizeof start);
        check(s->state == NP_RUNNING);
        break;
    }
    default: {
        s->state = NP_HOST_STARTED;
        uint8_t in[48] = {'S', 'M', '2', 'N', NP_INPUT};
        netplay_handle(PEER, in, sizeof in);
        check(s->state == NP_RUNNING);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static np_side_t* side = new np_side_t;
    net_set_clock(fake_clock);
    fake_now = 0;
    net_t* net = side->s->net;
    *side->s = netplay_t();
    side->s->m = NP_FAKE_MACHINE;
    side->s->net = net;
    side->fake = np_fake_t();
    np_fake_use(*side);
    enter(side->s, data[0]);
    size_t at = 1;
    int steps = 0;
    while (at + 3 <= size && netplay_active() && steps++ < 64) {
        const uint8_t flags = data[at];
        size_t len = get16(data + at + 1);
        at += 3;
        if (len > size - at) len = size - at;
        // Every datagram carries the magic, so the fuzzer spends its time
        // past the first check.
        uint8_t p[NP_PACKET_MAX] = {'S', 'M', '2', 'N'};
        if (len > NP_PACKET_MAX - 4) len = NP_PACKET_MAX - 4;
        memcpy(p + 4, data + at, len);
        at += len;
        const net_addr_t from = flags & 1 ? STRANGER : PEER;
        if (flags & 2 && p[4] == NP_HELLO && len + 4 >= 34) put64(p + 26, netplay_cookie(from));
        netplay_handle(from, p, (int)len + 4);
        fake_now += (flags >> 2) * 4;
        netplay_update((uint16_t)(steps * 37));
        const netplay_t* s = side->s;
        check(s->state >= NP_IDLE && s->state <= NP_RUNNING);
        // Whatever arrives, the delay stays one both sides can play, a host
        // waiting has its own, and the round trip stays within bounds.
        check(s->delay >= 0 && s->delay <= NP_MAX_DELAY);
        if (s->state == NP_HOST_WAITING) check(s->delay == s->own_delay);
        check(s->rtt_ms >= 0 && s->rtt_ms <= 1000);
        if (s->state == NP_RUNNING) {
            check(s->checked <= s->frame && (int64_t)s->frame - s->remote_last <= NP_MAX_PREDICT + 1);
            check(s->remote_ack <= s->local_last);
            check(s->remote_last <= (int64_t)s->local_last + NP_MAX_PREDICT + 1 + NP_MAX_DELAY);
        }
    }
    netplay_stop();
    return 0;
}
