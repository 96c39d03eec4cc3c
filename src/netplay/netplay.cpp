// Rollback netplay: the handshake, the disk block transfer, input exchange
// with prediction and rollback, pacing, hash exchange and the session's end.
// Every received packet is read only within its length.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "board/core.h"
#include "common/bytes.h"
#include "common/siphash.h"
#include "netplay/net.h"

namespace {

constexpr double FRAME_MS = 16.959673288853764;
// 3: the cookie exchange before the disk block.
constexpr uint32_t PROTOCOL_VERSION = 3;
constexpr uint32_t ALL_CHUNKS = 0xffffffffu;
constexpr double HELLO_EVERY_MS = 250, DISK_EVERY_MS = 30, START_EVERY_MS = 100;
constexpr double SILENCE_MS = 30000, SILENCE_PLAYING_MS = 3000;
// A joiner acknowledges every disk chunk at once: a host hears nothing for
// this long only from a joiner that has gone.
constexpr double DISK_SILENCE_MS = 5000;
// Round trips beyond this are no play at all; a sample above it is a packet
// that waited somewhere, not the network's pace.
constexpr double MAX_RTT_MS = 1000;
// A sample above twice the estimate and 100 ms is ignored, unless this many
// came in a row: then the network itself has slowed.
constexpr int RTT_OUTLIERS_MAX = 8;
// The frame advantage a peer can have: its delay, its prediction and the
// frames a packet spends on its way.
constexpr int ADVANTAGE_MAX = 64;
// Confirmed frames without a hash compared before the peer is reported: a
// peer compares one every 60 frames.
constexpr uint32_t HASH_GAP_FRAMES = 600;
constexpr double LOG_EVERY_MS = 10000;
constexpr int LOG_LINES = 10;
constexpr uint64_t SESSION_HISTORY = 0x4000000;
constexpr int HELLO_LEN = 26, HELLO_COOKIE_LEN = 34, COOKIE_LEN = 13, WELCOME_LEN = 12, DISK_LEN = 6 + 1024,
              ACK_LEN = 9, START_LEN = 5, BYE_LEN = 6;
constexpr int INPUT_HEAD = 14, INPUT_TAIL = 34;  // an INPUT packet is 48 + 2n bytes
constexpr uint8_t REASON_OTHER = 0, REASON_DESYNC = 1;

// What differs, in words a player can act on. The compatibility identity
// covers the boot ROM (and the state's layout, which changes only with the
// program's version); DIP switches never refuse, the joiner takes the host's.
const char* const VERDICT_LOG[] = {"", "different program version", "different boot ROM version",
                                   "different disk image"};
const char* const VERDICT_ERROR[] = {"", "the host runs a different program version",
                                     "the host has a different boot ROM version", "the host has a different disk image"};

netplay_t np_own;
netplay_t* np = &np_own;

unsigned ring(uint64_t frame) { return (unsigned)(frame & (NP_RING - 1)); }

void begin_packet(uint8_t* p, uint8_t type) {
    memcpy(p, "SM2N", 4);
    p[4] = type;
}

void send_to(net_addr_t to, const uint8_t* p, int len) {
    net_send(to, p, len);
    np->last_sent = net_now_ms();
    np->packets_sent++;
    np->bytes_sent += (uint64_t)len;
}

void send(const uint8_t* p, int len) { send_to(np->peer, p, len); }

void send_simple(uint8_t type) {
    uint8_t p[START_LEN];
    begin_packet(p, type);
    send(p, sizeof p);
}

void send_bye(uint8_t reason) {
    uint8_t p[BYE_LEN];
    begin_packet(p, NP_BYE);
    p[5] = reason;
    // Unacknowledged, so sent three times.
    for (int i = 0; i < 3; i++) send(p, sizeof p);
}

void set_status(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_status(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(np->status, sizeof np->status, fmt, ap);
    va_end(ap);
}

// Prints the count of lines held back once their interval is over.
void flush_turned_away(bool at_end) {
    np_log_limit_t& l = np->turned_away;
    const double now = net_now_ms();
    if (!at_end && now - l.start < LOG_EVERY_MS) return;
    if (l.held)
        fprintf(stderr, "netplay: %" PRIu64 " more packets turned away (%d lines in %.0f s are shown)\n", l.held,
                LOG_LINES, LOG_EVERY_MS / 1000);
    l = np_log_limit_t();
    l.start = now;
}

// A line about a packet turned away: anyone can send those at any rate.
void log_turned_away(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_turned_away(const char* fmt, ...) {
    flush_turned_away(false);
    np_log_limit_t& l = np->turned_away;
    if (l.shown >= LOG_LINES) {
        l.held++;
        return;
    }
    l.shown++;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void restore_own_disk() {
    if (!np->own_disk_saved) return;
    np->m.set_disk_block(np->own_disk);
    np->own_disk_saved = false;
}

void end_session() {
    flush_turned_away(true);
    np->state = NP_IDLE;
    net_close();
    np->status[0] = 0;
    restore_own_disk();
}

void fail_reason(const char* text, uint8_t reason) {
    snprintf(np->error, sizeof np->error, "Netplay: %s", text);
    np->has_error = true;
    fprintf(stderr, "netplay: %s\n", text);
    if (np->state != NP_HOST_WAITING) send_bye(reason);
    end_session();
}

// Both sides save the state of the hash frame that differed, going back to
// it through the rollback history, so that the two files can be compared
// (--state-diff) at the frame where the machines were first seen apart.
void save_desync_state(uint32_t hf) {
    if (!np->m.save_state || !np->desync_dir[0]) return;
    uint32_t at = np->frame;
    while (at > hf && np->m.rewind()) at--;
    char path[4200];
    snprintf(path, sizeof path, "%snetplay-desync-p%d-%u.state", np->desync_dir, netplay_local_player() + 1, at);
    char err[256];
    if (np->m.save_state(path, err, sizeof err))
        fprintf(stderr, "netplay: the state at frame %u is saved in %s\n", at, path);
    else
        fprintf(stderr, "netplay: could not save the state at frame %u in %s: %s\n", at, path, err);
}

void desync(uint32_t hf) {
    save_desync_state(hf);
    char text[96];
    snprintf(text, sizeof text, "desync at frame %u - the games no longer match", hf);
    fail_reason(text, REASON_DESYNC);
}

void begin_session() {
    // Each side's own settings and high scores come back when the session
    // ends: what the match wrote (on the host's block, for the joiner) is
    // never saved over them.
    memcpy(np->own_disk, np->m.disk_block(), NP_DISK_BLOCK);
    np->own_disk_saved = true;
    if (!np->host) {
        np->m.set_disk_block(np->disk_buf);
        np->m.set_dip(np->host_dsw);
        np->m.set_instant_disk(np->host_instant_disk != 0);
    }
    np->m.reset();
    np->m.set_history(SESSION_HISTORY);
    np->frame = np->checked = np->remote_frame = NP_FIRST_FRAME;
    // The first `delay` frames have known inputs: nothing pressed.
    np->local_last = NP_FIRST_FRAME - 1 + (uint32_t)np->delay;
    np->remote_last = np->local_last;
    np->remote_ack = np->local_last;
    memset(np->in_local, 0, sizeof np->in_local);
    memset(np->in_remote, 0, sizeof np->in_remote);
    memset(np->used_remote, 0, sizeof np->used_remote);
    memset(np->hashes, 0, sizeof np->hashes);
    np->got_input = false;
    np->last_echo = 0;
    np->rtt_outliers = 0;
    np->hash_compared = NP_FIRST_FRAME;
    np->remote_adv = np->wait_frames = np->last_rollback = np->rollbacks = np->deepest_rollback = 0;
    np->hashes[ring(NP_FIRST_FRAME)] = np->m.quick_hash();
    np->state = NP_RUNNING;
    np->last_heard = np->play_start = np->inputs_waited = net_now_ms();
    np->packets_sent = np->bytes_sent = 0;
    fprintf(stderr, "netplay: playing as player %d, input delay %d\n", np->host ? 1 : 2, np->delay);
}

// Half the round trip in whole frames; bounded so that a wild echo from the
// peer cannot overflow the conversion.
int half_rtt_frames() {
    double f = std::trunc(np->rtt_ms * 0.5 / FRAME_MS);
    return (int)std::clamp(f, -1e6, 1e6);
}

int64_t frames_ahead() { return (int64_t)np->frame - (int64_t)np->remote_frame - half_rtt_frames(); }

// The frame whose hash goes to the peer: the last hash frame below the
// confirmed ones.
uint32_t hash_frame() {
    if (np->checked <= NP_FIRST_FRAME) return NP_FIRST_FRAME;
    return std::max((np->checked - 1) / 60 * 60, NP_FIRST_FRAME);
}

void send_input() {
    uint8_t p[INPUT_HEAD + 2 * NP_MAX_INPUTS + INPUT_TAIL];
    begin_packet(p, NP_INPUT);
    put32(p + 5, (uint32_t)np->remote_last);
    const uint32_t first = np->remote_ack + 1;
    uint32_t n = np->local_last < first ? 0 : std::min<uint32_t>(np->local_last - np->remote_ack, NP_MAX_INPUTS);
    put32(p + 9, first);
    p[13] = (uint8_t)n;
    for (uint32_t i = 0; i < n; i++) put16(p + INPUT_HEAD + 2 * i, np->in_local[ring(first + i)]);
    uint8_t* t = p + INPUT_HEAD + 2 * n;
    put32(t, np->frame);
    put16(t + 4, (uint16_t)(int16_t)std::clamp<int64_t>(frames_ahead(), INT16_MIN, INT16_MAX));
    const uint32_t hf = hash_frame();
    put32(t + 6, hf);
    put64(t + 10, np->hashes[ring(hf)]);
    put64(t + 18, (uint64_t)(net_now_ms() * 1000));
    put64(t + 26, np->echo_time);
    send(p, (int)(INPUT_HEAD + 2 * n + INPUT_TAIL));
}

uint16_t remote_input_for(uint32_t f) {
    return np->in_remote[ring((int64_t)f <= np->remote_last ? f : (uint64_t)np->remote_last)];
}

void run_one(uint32_t f, bool replay) {
    const uint16_t remote = remote_input_for(f);
    np->used_remote[ring(f)] = remote;
    uint16_t inputs[2];
    inputs[netplay_local_player()] = np->in_local[ring(f)];
    inputs[1 - netplay_local_player()] = remote;
    np->m.run(inputs, replay);
    np->hashes[ring(f + 1)] = (f + 1) % 60 == 0 ? np->m.quick_hash() : 0;
}

void confirm_and_roll_back() {
    const uint32_t end = (uint32_t)std::min<int64_t>(np->remote_last + 1, np->frame);
    for (uint32_t f = np->checked; f < end; f++) {
        if (np->used_remote[ring(f)] == np->in_remote[ring(f)]) continue;
        const int depth = (int)(np->frame - f);
        for (int i = 0; i < depth; i++) np->m.rewind();
        np->last_rollback = depth;
        np->deepest_rollback = std::max(np->deepest_rollback, depth);
        np->rollbacks++;
        for (uint32_t g = f; g < np->frame; g++) run_one(g, true);
        break;
    }
    np->checked = end;
}

bool pace_and_run() {
    if (np->frame % 30 == 0 && np->wait_frames == 0) {
        const int64_t adv = frames_ahead() - np->remote_adv;
        if (adv >= 2) {
            np->wait_frames = (int)std::min<int64_t>(adv / 2, 2) - 1;
            return false;
        }
    } else if (np->wait_frames) {
        np->wait_frames--;
        return false;
    }
    if (np->frame >= np->end_frame || (int64_t)np->frame - np->remote_last > NP_MAX_PREDICT) return false;
    const uint32_t f = np->frame;
    run_one(f, false);
    np->frame++;
    if ((int64_t)f <= np->remote_last && f == np->checked) np->checked = np->frame;
    return true;
}

uint8_t hello_verdict(const uint8_t* p) {
    if (get32(p + 5) != PROTOCOL_VERSION) return 1;
    if (get64(p + 9) != np->m.compat_id()) return 2;
    if (get64(p + 17) != np->m.disk_id()) return 3;
    return 0;
}

void send_welcome(net_addr_t to, uint8_t verdict) {
    uint8_t w[WELCOME_LEN];
    begin_packet(w, NP_WELCOME);
    w[5] = verdict;
    w[6] = (uint8_t)np->delay;
    put32(w + 7, np->m.dip());
    w[11] = np->m.instant_disk() ? 1 : 0;
    send_to(to, w, sizeof w);
}

void send_hello() {
    uint8_t p[HELLO_COOKIE_LEN];
    begin_packet(p, NP_HELLO);
    put32(p + 5, PROTOCOL_VERSION);
    put64(p + 9, np->m.compat_id());
    put64(p + 17, np->m.disk_id());
    p[25] = (uint8_t)np->delay;
    put64(p + 26, np->cookie);
    send(p, np->has_cookie ? HELLO_COOKIE_LEN : HELLO_LEN);
}

uint64_t cookie_for(net_addr_t from) {
    uint8_t a[6];
    memcpy(a, &from.addr, 4);
    put16(a + 4, from.port);
    return siphash24(np->cookie_key, a, sizeof a);
}

// A HELLO while waiting, from anyone. Nothing changes on this side until the
// sender has shown, by echoing its cookie, that it receives at its address;
// until then every answer is smaller than the HELLO.
void handle_hello(net_addr_t from, const uint8_t* p, int n) {
    if (n < HELLO_LEN) return;
    const uint8_t verdict = hello_verdict(p);
    if (verdict) {
        send_welcome(from, verdict);
        log_turned_away("netplay: rejected %s: %s\n", net_addr_str(from), VERDICT_LOG[verdict]);
        return;
    }
    if (p[25] > NP_MAX_DELAY) {
        log_turned_away("netplay: ignored a HELLO from %s: input delay %d is not 0 to %d\n", net_addr_str(from),
                        p[25], NP_MAX_DELAY);
        return;
    }
    if (n < HELLO_COOKIE_LEN || get64(p + 26) != cookie_for(from)) {
        uint8_t c[COOKIE_LEN];
        begin_packet(c, NP_COOKIE);
        put64(c + 5, cookie_for(from));
        send_to(from, c, sizeof c);
        return;
    }
    np->peer = from;
    np->last_heard = np->phase_start = net_now_ms();
    np->delay = std::max<int>(np->own_delay, p[25]);
    send_welcome(from, 0);
    memcpy(np->disk_buf, np->m.disk_block(), NP_DISK_BLOCK);
    np->disk_have = 0;
    np->state = NP_HOST_SENDING_DISK;
    set_status("Player found at %s, syncing", net_addr_str(from));
}

// Back to waiting after the peer dropped out before the session began: the
// host goes on hosting for the next joiner.
void host_wait_again(const char* why) {
    fprintf(stderr, "netplay: %s %s; waiting for another player\n", net_addr_str(np->peer), why);
    send_bye(REASON_OTHER);
    np->state = NP_HOST_WAITING;
    np->delay = np->own_delay;
    np->peer = {};
    set_status("Waiting for a player on port %d", net_local_port());
}

void handle_welcome(const uint8_t* p, int n) {
    if (n < WELCOME_LEN - 1) return;
    if (p[5] >= sizeof VERDICT_ERROR / sizeof VERDICT_ERROR[0]) {
        fail_reason("the host's answer is not one this program knows - the host may run a newer version",
                    REASON_OTHER);
        return;
    }
    if (p[5]) {
        fail_reason(VERDICT_ERROR[p[5]], REASON_OTHER);
        return;
    }
    if (n < WELCOME_LEN) return;
    if (p[6] > NP_MAX_DELAY) {
        char text[96];
        snprintf(text, sizeof text, "the host asked for an input delay of %d frames (0 to %d work)", p[6],
                 NP_MAX_DELAY);
        fail_reason(text, REASON_OTHER);
        return;
    }
    np->delay = p[6];
    np->host_dsw = get32(p + 7);
    np->host_instant_disk = p[11] != 0;
    np->state = NP_JOIN_RECEIVING_DISK;
    np->phase_start = net_now_ms();
    set_status("Connected, syncing");
}

void handle_disk(const uint8_t* p, int n) {
    if (n < DISK_LEN || p[5] >= NP_DISK_CHUNKS) return;
    memcpy(np->disk_buf + p[5] * 1024, p + 6, 1024);
    np->disk_have |= 1u << p[5];
    uint8_t a[ACK_LEN];
    begin_packet(a, NP_DISK_ACK);
    put32(a + 5, np->disk_have);
    send(a, sizeof a);
}

// The echo is one of this side's own times: only a newer one than any seen,
// and not from the future, makes a round-trip sample.
void take_rtt_sample(uint64_t echo) {
    const double now = net_now_ms();
    if (echo <= np->last_echo || (double)echo / 1000 > now) return;
    np->last_echo = echo;
    const double sample = now - (double)echo / 1000;
    if (sample > MAX_RTT_MS) return;
    if (np->rtt_ms > 0 && sample > 2 * np->rtt_ms + 100 && ++np->rtt_outliers <= RTT_OUTLIERS_MAX) return;
    np->rtt_outliers = 0;
    np->rtt_ms = np->rtt_ms > 0 ? 0.9 * np->rtt_ms + 0.1 * sample : sample;
}

void handle_input(const uint8_t* p, int n) {
    if (np->state == NP_HOST_STARTED) begin_session();
    if (np->state != NP_RUNNING || n < INPUT_HEAD) return;
    const int count = p[13];
    if (count > NP_MAX_INPUTS) return;
    // The peer cannot have more of this side's inputs than there are, nor be
    // further ahead than its prediction allows.
    const uint32_t ack = get32(p + 5);
    if (ack > np->remote_ack && ack <= np->local_last) np->remote_ack = ack;
    const int64_t newest = (int64_t)np->local_last + NP_MAX_PREDICT + 1 + NP_MAX_DELAY;
    const uint32_t first = get32(p + 9);
    for (int i = 0; i < count && INPUT_HEAD + 2 * i + 2 <= n; i++) {
        const int64_t f = (int64_t)first + i;
        if (f != np->remote_last + 1 || f > newest) continue;
        np->in_remote[ring((uint64_t)f)] = get16(p + INPUT_HEAD + 2 * i);
        np->remote_last = f;
    }
    if (n < INPUT_HEAD + 2 * count + INPUT_TAIL) return;
    const uint8_t* t = p + INPUT_HEAD + 2 * count;
    // An older packet's frame, or one the peer cannot have reached, leaves
    // the pacing as it was.
    const uint32_t remote_frame = get32(t);
    const int remote_adv = (int16_t)get16(t + 4);
    if (remote_frame >= np->remote_frame && (int64_t)remote_frame <= newest &&
        std::abs(remote_adv) <= ADVANTAGE_MAX) {
        np->remote_frame = remote_frame;
        np->remote_adv = remote_adv;
    }
    np->got_input = true;
    take_rtt_sample(get64(t + 26));
    np->echo_time = get64(t + 18);
    const uint32_t hf = get32(t + 6);
    const uint64_t theirs = get64(t + 10);
    if (hf >= NP_FIRST_FRAME && np->checked >= hf && (uint64_t)np->frame < (uint64_t)hf + NP_RING) {
        const uint64_t ours = np->hashes[ring(hf)];
        if (theirs && ours && theirs != ours) {
            desync(hf);
            return;
        }
        if (theirs && ours) np->hash_compared = std::max(np->hash_compared, hf);
    }
}

}  // namespace

const netplay_machine_t NETPLAY_CORE = {
    core_run_inputs, core_netplay_reset, core_rewind,     core_set_history,    core_quick_hash,
    core_compat_id,  core_disk_id,       core_disk_block, core_set_disk_block, core_dip,
    core_set_dip,    core_instant_disk,  core_set_instant_disk, core_save_state,
};

void netplay_select(netplay_t* s) {
    np = s ? s : &np_own;
    net_select(np->net);
}

netplay_t* netplay_current() { return np; }

void netplay_set_callbacks(void (*run)(const uint16_t inputs[2], bool replay), void (*reset)()) {
    np->m.run = run;
    np->m.reset = reset;
}

void netplay_set_machine(const netplay_machine_t& m) { np->m = m; }
void netplay_set_end(uint32_t frame) { np->end_frame = frame; }
void netplay_set_desync_dir(const char* dir) { snprintf(np->desync_dir, sizeof np->desync_dir, "%s", dir); }

namespace {

bool delay_ok(int delay) {
    if (delay >= 0 && delay <= NP_MAX_DELAY) return true;
    snprintf(np->error, sizeof np->error, "Netplay: an input delay of %d frames does not work (0 to %d)", delay,
             NP_MAX_DELAY);
    np->has_error = true;
    return false;
}

}  // namespace

uint64_t netplay_cookie(net_addr_t from) { return cookie_for(from); }

bool netplay_host(uint16_t port, int delay) {
    netplay_stop();
    net_select(np->net);
    if (!delay_ok(delay)) return false;
    if (!net_open(port)) {
        snprintf(np->error, sizeof np->error, "Netplay: UDP port %d is not available", port);
        np->has_error = true;
        return false;
    }
    np->delay = np->own_delay = delay;
    // A secret of this session's own: a cookie cannot be worked out from
    // others, nor carried over from an earlier session.
    std::random_device random;
    for (uint64_t& k : np->cookie_key) k = (uint64_t)random() << 32 ^ random();
    np->turned_away = np_log_limit_t();
    np->turned_away.start = net_now_ms();
    np->host = true;
    np->state = NP_HOST_WAITING;
    set_status("Waiting for a player on port %d", port);
    np->has_error = false;
    np->error[0] = 0;
    return true;
}

bool netplay_join(const char* host, uint16_t port, int delay) {
    netplay_stop();
    net_select(np->net);
    if (!delay_ok(delay)) return false;
    if (!net_resolve(host, port, &np->peer)) {
        snprintf(np->error, sizeof np->error, "Netplay: cannot find %s", host);
        np->has_error = true;
        return false;
    }
    if (!net_open(0)) {
        snprintf(np->error, sizeof np->error, "Netplay: UDP port %d is not available", 0);
        np->has_error = true;
        return false;
    }
    np->delay = delay;
    np->host = false;
    np->state = NP_JOIN_CONNECTING;
    set_status("Connecting to %s", net_addr_str(np->peer));
    np->has_error = false;
    np->error[0] = 0;
    np->last_heard = np->phase_start = net_now_ms();
    np->has_cookie = false;
    // Sent at the first update.
    np->last_sent = np->last_heard - HELLO_EVERY_MS - 1;
    np->disk_have = 0;
    return true;
}

void netplay_stop() {
    if (np->state == NP_IDLE) return;
    if (np->state != NP_HOST_WAITING) send_bye(REASON_OTHER);
    end_session();
}

void netplay_handle(net_addr_t from, const uint8_t* p, int n) {
    if (n < 4 || memcmp(p, "SM2N", 4) != 0 || np->state == NP_IDLE) return;
    if (np->state == NP_HOST_WAITING) {
        // No session yet: only a HELLO counts, from anyone.
        if (n >= 5 && p[4] == NP_HELLO) handle_hello(from, p, n);
        return;
    }
    if (!net_addr_eq(from, np->peer)) return;
    np->last_heard = net_now_ms();
    if (n < 5) return;
    switch (p[4]) {
    case NP_HELLO:
        // The joiner repeats its HELLO until a WELCOME arrives: a lost WELCOME
        // is sent again, or both sides would wait on each other for ever.
        if ((np->state == NP_HOST_SENDING_DISK || np->state == NP_HOST_STARTED) && n >= HELLO_LEN &&
            hello_verdict(p) == 0)
            send_welcome(np->peer, 0);
        break;
    case NP_COOKIE:
        if (np->state == NP_JOIN_CONNECTING && n >= COOKIE_LEN) {
            np->cookie = get64(p + 5);
            np->has_cookie = true;
            send_hello();
        }
        break;
    case NP_WELCOME:
        if (np->state == NP_JOIN_CONNECTING) handle_welcome(p, n);
        break;
    case NP_DISK:
        if (np->state == NP_JOIN_RECEIVING_DISK) handle_disk(p, n);
        break;
    case NP_DISK_ACK:
        if (np->state == NP_HOST_SENDING_DISK) np->disk_have = n >= ACK_LEN ? get32(p + 5) : 0;
        break;
    case NP_START:
        if (np->state == NP_JOIN_RECEIVING_DISK && np->disk_have == ALL_CHUNKS) {
            set_status("Starting");
            begin_session();
        }
        break;
    case NP_INPUT:
        handle_input(p, n);
        break;
    case NP_BYE:
        if (n >= BYE_LEN && p[5] == REASON_DESYNC) {
            // The peer compared the hash this side sent last.
            save_desync_state(hash_frame());
            fail_reason("desync - the games no longer match", REASON_DESYNC);
        }
        else
            fail_reason("the other player left", REASON_OTHER);
        break;
    default:
        break;
    }
}

int netplay_update(uint16_t local_input) {
    if (np->state == NP_IDLE) return 0;
    net_select(np->net);
    flush_turned_away(false);
    uint8_t buf[NP_PACKET_MAX];
    net_addr_t from;
    int n;
    while ((n = net_recv(&from, buf, sizeof buf)) >= 0) {
        netplay_handle(from, buf, n);
        if (np->state == NP_IDLE) return 0;
    }
    const double now = net_now_ms();
    const double silence = now - np->last_heard;
    switch (np->state) {
    case NP_RUNNING: {
        const double patience = np->got_input ? SILENCE_PLAYING_MS : SILENCE_MS;
        if (silence > patience) {
            fail_reason("connection lost", REASON_OTHER);
            return 0;
        }
        // A peer that is heard but whose inputs stop coming (or that says it
        // has inputs it was never sent) would hold the frames for ever.
        const bool waiting = np->frame < np->end_frame && (int64_t)np->frame - np->remote_last > NP_MAX_PREDICT;
        if (!waiting) np->inputs_waited = now;
        if (now - np->inputs_waited > patience) {
            fail_reason("the other player's inputs stopped coming", REASON_OTHER);
            return 0;
        }
        if (np->checked > np->hash_compared + HASH_GAP_FRAMES) {
            fail_reason("the other player's game sends no state checks - a desync could not be seen", REASON_OTHER);
            return 0;
        }
        if (np->local_last < np->frame + (uint32_t)np->delay) {
            np->local_last = np->frame + (uint32_t)np->delay;
            np->in_local[ring(np->local_last)] = local_input & 0xFFF;
        }
        send_input();
        confirm_and_roll_back();
        const bool ran = pace_and_run();
        set_status("P%d  ping %.0f ms  delay %d  rollback %d", np->host ? 1 : 2, np->rtt_ms, np->delay,
                   np->last_rollback);
        return ran ? 1 : 0;
    }
    case NP_HOST_WAITING:
        return 0;
    default:
        break;
    }
    // Every step of the handshake ends within the time-out, heard or not.
    const bool stuck = now - np->phase_start > SILENCE_MS;
    if (np->host) {
        if (silence > (np->state == NP_HOST_SENDING_DISK ? DISK_SILENCE_MS : SILENCE_MS)) {
            host_wait_again("stopped answering");
            return 0;
        }
        if (stuck) {
            host_wait_again("did not start the game");
            return 0;
        }
    } else if (silence > SILENCE_MS) {
        fail_reason("no answer from the host", REASON_OTHER);
        return 0;
    } else if (stuck) {
        fail_reason("the host did not start the game", REASON_OTHER);
        return 0;
    }
    if (np->state == NP_JOIN_CONNECTING && now - np->last_sent > HELLO_EVERY_MS) {
        send_hello();
    } else if (np->state == NP_HOST_SENDING_DISK) {
        if (np->disk_have == ALL_CHUNKS) {
            send_simple(NP_START);
            np->state = NP_HOST_STARTED;
            np->phase_start = now;
        } else if (now - np->last_sent > DISK_EVERY_MS) {
            uint8_t p[DISK_LEN];
            begin_packet(p, NP_DISK);
            for (int k = 0; k < NP_DISK_CHUNKS; k++) {
                if (np->disk_have >> k & 1) continue;
                p[5] = (uint8_t)k;
                memcpy(p + 6, np->disk_buf + k * 1024, 1024);
                send(p, sizeof p);
            }
        }
    } else if (np->state == NP_HOST_STARTED && now - np->last_sent > START_EVERY_MS) {
        send_simple(NP_START);
    }
    return 0;
}

bool netplay_active() { return np->state != NP_IDLE; }
bool netplay_running() { return np->state == NP_RUNNING; }
int netplay_local_player() { return np->host ? 0 : 1; }
const char* netplay_status() { return np->status; }

bool netplay_take_error(char* out, size_t size) {
    if (!np->has_error) return false;
    snprintf(out, size, "%s", np->error);
    np->has_error = false;
    np->error[0] = 0;
    return true;
}

uint32_t netplay_confirmed() { return np->checked; }
uint32_t netplay_input_frame() { return np->frame + (uint32_t)np->delay; }
