#pragma once
// Two-player netplay over UDP: the transport (one non-blocking IPv4 socket,
// the millisecond clock and a simulated bad network on the sending side) and
// the rollback protocol on top of it, which drives the machine through
// board/core.h. Each side runs its frames at once on the last known remote
// input and rolls back when a late input differs from the prediction.
#include <cstddef>
#include <cstdint>

// ---- Transport --------------------------------------------------------

struct net_addr_t {
    uint32_t addr;  // a.b.c.d in memory order (network byte order)
    uint16_t port;  // host byte order
};

constexpr int NET_SIMQ_MAX = 1024;
constexpr int NET_SIM_MAX_LEN = 1400;

struct net_simq_entry_t {
    double due;
    net_addr_t to;
    int len;
    uint8_t data[NET_SIM_MAX_LEN];
};

// One socket and its simulated network. A process has one; tests that run
// two sides in one process select each side's in turn (net_select).
struct net_t {
    int sock = -1;
    int sim_latency = 0, sim_jitter = 0, sim_loss = 0;
    int simq_n = 0;
    net_simq_entry_t simq[NET_SIMQ_MAX];
};

bool net_open(uint16_t port);
void net_close();
bool net_resolve(const char* host, uint16_t port, net_addr_t* out);
// "PORT" as a port number from 1 to 65535; false for anything else.
bool net_parse_port(const char* text, uint16_t* port);
bool net_addr_eq(net_addr_t a, net_addr_t b);
// "a.b.c.d:port", valid until the next call.
const char* net_addr_str(net_addr_t a);
void net_simulate(int latency_ms, int jitter_ms, int loss_percent);
void net_send(net_addr_t to, const void* data, int len);
// The datagram's length and sender, or -1 when none is waiting.
int net_recv(net_addr_t* from, void* buf, int cap);
// Milliseconds since the first call (0 on that call).
double net_now_ms();
// The local port of the open socket (0 when closed).
uint16_t net_local_port();
// Makes `n` the transport the calls use (null: the process's own).
void net_select(net_t* n);
// Replaces the clock under net_now_ms (null: the steady clock), for tests of
// time-outs that must not wait.
void net_set_clock(double (*now_ms)());

// ---- Rollback netplay -------------------------------------------------

constexpr int NP_RING = 256;
constexpr int NP_MAX_PREDICT = 8;
constexpr int NP_MAX_DELAY = 4;  // input delay in frames: 0 to this
constexpr int NP_MAX_INPUTS = 200;
constexpr int NP_DISK_CHUNKS = 32;
constexpr int NP_DISK_BLOCK = NP_DISK_CHUNKS * 1024;
constexpr int NP_PACKET_MAX = 1500;
constexpr uint16_t NP_DEFAULT_PORT = 7845;
constexpr uint32_t NP_FIRST_FRAME = 1000;

enum np_state_t {
    NP_IDLE = 0,
    NP_HOST_WAITING = 1,
    NP_JOIN_CONNECTING = 2,
    NP_HOST_SENDING_DISK = 3,
    NP_JOIN_RECEIVING_DISK = 4,
    NP_HOST_STARTED = 5,
    NP_RUNNING = 6,
};

// NP_COOKIE answers a HELLO from an address not yet proven: the joiner's next
// HELLO carries it back, and only then does the host send the disk block.
enum np_packet_t { NP_HELLO = 1, NP_WELCOME, NP_DISK, NP_DISK_ACK, NP_START, NP_INPUT, NP_BYE, NP_COOKIE };

// Lines about packets turned away, at most a few per interval; the rest are
// counted and the count goes out in one line.
struct np_log_limit_t {
    double start = 0;
    int shown = 0;
    uint64_t held = 0;
};

// What the session needs of the machine. NETPLAY_CORE is the real one; tests
// and the packet fuzzer put a small stand-in machine here.
struct netplay_machine_t {
    // One frame with both players' inputs, then a checkpoint; replay drops
    // the frame's sound.
    void (*run)(const uint16_t inputs[2], bool replay);
    // Resets and runs to the common starting point (frame 1000).
    void (*reset)();
    bool (*rewind)();
    void (*set_history)(uint64_t bytes);
    uint64_t (*quick_hash)();
    uint64_t (*compat_id)();
    uint64_t (*disk_id)();
    const uint8_t* (*disk_block)();
    void (*set_disk_block)(const uint8_t* block);
    uint32_t (*dip)();
    void (*set_dip)(uint32_t word);
    bool (*instant_disk)();
    void (*set_instant_disk)(bool on);
    // Saves the whole machine state after a desync (null: not saved).
    bool (*save_state)(const char* path, char* err, size_t errsz);
};
extern const netplay_machine_t NETPLAY_CORE;

// The whole session: its rings, counters and its transport. A process has
// one; tests select another with netplay_select.
struct netplay_t {
    netplay_machine_t m = NETPLAY_CORE;
    net_t* net = nullptr;  // its transport; null: the process's own (net_simulate acts on it)
    int state = NP_IDLE;
    bool host = false;
    net_addr_t peer = {};
    int delay = 0;
    int own_delay = 0;  // the host's own, back in force when a peer drops out before playing
    uint64_t cookie_key[2] = {};  // host: the secret its cookies are made with
    uint64_t cookie = 0;          // joiner: the host's cookie for this side, once received
    bool has_cookie = false;
    double phase_start = 0;  // when the handshake's current step began
    uint32_t frame = 0, local_last = 0;
    int64_t remote_last = 0;
    uint32_t remote_ack = 0, checked = 0, remote_frame = 0;
    int remote_adv = 0, wait_frames = 0;
    int last_rollback = 0, rollbacks = 0, deepest_rollback = 0;
    bool got_input = false;
    double rtt_ms = 0;
    int rtt_outliers = 0;     // round-trip samples ignored in a row as far off the estimate
    uint64_t last_echo = 0;   // the newest of this side's times the peer echoed
    uint64_t echo_time = 0;
    double inputs_waited = 0;  // since when the frames wait on the peer's inputs
    uint32_t hash_compared = 0;  // the last hash frame both sides' hashes were compared at
    double last_sent = 0, last_heard = 0;
    uint16_t in_local[NP_RING], in_remote[NP_RING], used_remote[NP_RING];
    uint64_t hashes[NP_RING];
    uint8_t disk_buf[NP_DISK_BLOCK];
    uint32_t disk_have = 0;
    uint8_t own_disk[NP_DISK_BLOCK];
    bool own_disk_saved = false;
    uint32_t host_dsw = 0;
    int host_instant_disk = 0;
    uint32_t end_frame = 0xffffffffu;
    char status[128] = "";
    char error[160] = "";
    bool has_error = false;
    char desync_dir[4096] = "";  // where a desync saves the machine state ("" = nowhere)
    uint64_t packets_sent = 0, bytes_sent = 0;  // since the session began running
    double play_start = 0;
    np_log_limit_t turned_away;
};

void netplay_set_callbacks(void (*run)(const uint16_t inputs[2], bool replay), void (*reset)());
void netplay_set_machine(const netplay_machine_t& m);
void netplay_set_end(uint32_t frame);
// The folder (with its trailing separator) a desync saves this side's state
// into, as "netplay-desync-p%d-%u.state" (player, frame).
void netplay_set_desync_dir(const char* dir);
bool netplay_host(uint16_t port, int delay);
bool netplay_join(const char* host, uint16_t port, int delay);
void netplay_stop();
// Runs the protocol once; 1 when it ran a frame.
int netplay_update(uint16_t local_input);
bool netplay_active();
bool netplay_running();
int netplay_local_player();
const char* netplay_status();
// The pending error text, cleared by the call; false when there is none.
bool netplay_take_error(char* out, size_t size);
uint32_t netplay_confirmed();
uint32_t netplay_input_frame();
// Handles one received datagram as the update does (the fuzzer's entry).
void netplay_handle(net_addr_t from, const uint8_t* p, int n);
// The cookie a waiting host gives the address (for the fuzzer's HELLOs).
uint64_t netplay_cookie(net_addr_t from);
// Makes `s` the session the calls act on (null: the process's own); it
// selects the session's transport too.
void netplay_select(netplay_t* s);
netplay_t* netplay_current();

// The headless two-process test (--net-host / --net-join); the exit status.
int net_headless_test();
