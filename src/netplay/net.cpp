// The UDP transport of netplay: one non-blocking socket, the clock, and a
// simulated bad network (latency, jitter, loss) on the sending side for
// trying netplay on one machine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net.h"
#include "platform/platform.h"

namespace {

// The process's own transport. Every call below acts through cur, which points here until
// net_select picks another.
net_t net_own;
net_t* cur = &net_own;

// This clock can be replaced with net_set_clock. clock_t0 holds the first reading taken after each
// replacement, and net_now_ms counts from it.
double (*clock_fn)() = nullptr;
bool clock_started = false;
double clock_t0 = 0;

// Any nonzero setting sends datagrams through the delay queue instead of straight to the socket.
bool simulating() { return cur->sim_latency || cur->sim_jitter || cur->sim_loss; }

// Sends every queued datagram that is due. An entry sent is replaced by the
// last one, so datagrams due together leave in no particular order.
void flush() {
    const double now = net_now_ms();
    int i = 0;
    while (i < cur->simq_n) {
        net_simq_entry_t& e = cur->simq[i];
        // Entries that are not yet due stay in the queue, and i moves past only those.
        if (e.due > now) {
            i++;
            continue;
        }
        // With the socket closed, a due datagram is dropped but still leaves the queue.
        if (cur->sock >= 0) plat_udp_send(cur->sock, e.to.addr, e.to.port, e.data, (size_t)e.len);
        if (i != cur->simq_n - 1) e = cur->simq[cur->simq_n - 1];
        cur->simq_n--;
    }
}

}  // namespace

void net_select(net_t* n) { cur = n ? n : &net_own; }

void net_set_clock(double (*now_ms)()) {
    clock_fn = now_ms;
    clock_started = false;
}

double net_now_ms() {
    const double t = clock_fn ? clock_fn() : plat_clock_ms();
    // For example, a first reading of 5000 sets t0, so that call returns 0 and a later reading of
    // 5250 returns 250.
    if (!clock_started) {
        clock_started = true;
        clock_t0 = t;
    }
    return t - clock_t0;
}

bool net_open(uint16_t port) {
    // Closing first means a second call replaces the socket already open.
    net_close();
    cur->sock = plat_udp_open(port);
    if (cur->sock < 0) {
        fprintf(stderr, "net: cannot use UDP port %d\n", port);
        return false;
    }
    return true;
}

void net_close() {
    plat_udp_close(cur->sock);
    cur->sock = -1;
}

uint16_t net_local_port() { return cur->sock >= 0 ? plat_udp_port(cur->sock) : 0; }

bool net_resolve(const char* host, uint16_t port, net_addr_t* out) {
    uint32_t a;
    if (!plat_resolve(host, &a)) return false;
    out->addr = a;
    out->port = port;
    return true;
}

bool net_parse_port(const char* text, uint16_t* port) {
    char* end;
    errno = 0;
    const long v = strtol(text, &end, 10);
    // Rejects empty text, trailing characters such as "80x", overflow, and any value outside
    // 1..65535, so "0" and "70000" both fail.
    if (!*text || *end || errno == ERANGE || v < 1 || v > 65535) return false;
    *port = (uint16_t)v;
    return true;
}

bool net_addr_eq(net_addr_t a, net_addr_t b) { return a.addr == b.addr && a.port == b.port; }

const char* net_addr_str(net_addr_t a) {
    static char text[32];
    const uint8_t* b = (const uint8_t*)&a.addr;
    snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], a.port);
    return text;
}

void net_simulate(int latency_ms, int jitter_ms, int loss_percent) {
    cur->sim_latency = latency_ms;
    cur->sim_jitter = jitter_ms;
    cur->sim_loss = loss_percent;
}

void net_send(net_addr_t to, const void* data, int len) {
    if (!simulating()) {
        if (cur->sock >= 0) plat_udp_send(cur->sock, to.addr, to.port, data, (size_t)len);
        return;
    }
    // A loss draw is made on every simulated send, so with loss 20 about one datagram in five is
    // dropped. A full queue or a bad length drops it too.
    const int r = rand() % 100;
    if (r < cur->sim_loss || cur->simq_n >= NET_SIMQ_MAX || len > NET_SIM_MAX_LEN || len < 0) return;
    // Jitter lies within plus or minus sim_jitter. With jitter 10, rand()%21 gives 0..20, and
    // subtracting 10 gives -10..10.
    const int j = cur->sim_jitter ? rand() % (2 * cur->sim_jitter + 1) - cur->sim_jitter : 0;
    net_simq_entry_t& e = cur->simq[cur->simq_n++];
    // For example, latency 80 at time 1000 with j = -3 gives a due time of 1077.
    e.due = cur->sim_latency + net_now_ms() + j;
    e.to = to;
    e.len = len;
    memcpy(e.data, data, (size_t)len);
    // With latency and jitter both zero, the entry is due at once and this flush sends it.
    flush();
}

int net_recv(net_addr_t* from, void* buf, int cap) {
    // Polling also sends any queued datagrams that are due, even on a side that never sends again.
    if (simulating()) flush();
    if (cur->sock < 0) return -1;
    return plat_udp_recv(cur->sock, &from->addr, &from->port, buf, (size_t)cap);
}
