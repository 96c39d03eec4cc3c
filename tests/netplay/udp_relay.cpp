// A bad network for netplay tests, outside the program: a UDP relay between
// a joiner and a host that drops, delays, jitters, duplicates and reorders
// datagrams, all drawn from a seeded generator so that a run can be repeated.
//
//   udp_relay LISTEN_PORT HOST_PORT SEED LOSS% LATENCY_MS JITTER_MS DUP% REORDER%
//
// The joiner sends to LISTEN_PORT on 127.0.0.1; the relay passes its
// datagrams on to HOST_PORT from a socket of its own and the host's answers
// back to the joiner. It runs until killed (SIGTERM: it prints its counts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct packet_t {
    double due;
    int sock;
    sockaddr_in to;
    std::vector<char> data;
};

volatile sig_atomic_t stop;

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int udp_socket(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0) {
        fprintf(stderr, "udp_relay: cannot bind port %d\n", port);
        exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: udp_relay LISTEN_PORT HOST_PORT SEED LOSS%% LATENCY_MS JITTER_MS DUP%% REORDER%%\n");
        return 1;
    }
    const int listen_port = atoi(argv[1]), host_port = atoi(argv[2]);
    std::mt19937_64 rng(strtoull(argv[3], nullptr, 0));
    const double loss = atof(argv[4]), latency = atof(argv[5]), jitter = atof(argv[6]), dup = atof(argv[7]),
                 reorder = atof(argv[8]);
    signal(SIGTERM, [](int) { stop = 1; });

    const int front = udp_socket(listen_port), back = udp_socket(0);
    sockaddr_in host = {};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons((uint16_t)host_port);
    sockaddr_in joiner = {};
    bool have_joiner = false;

    std::uniform_real_distribution<double> percent(0, 100), spread(-jitter, jitter);
    std::vector<packet_t> queue;
    long forwarded = 0, dropped = 0, duplicated = 0, reordered = 0;
    // Each datagram: lost, or delivered after the latency and its jitter; a
    // reordered one waits a further latency so later ones overtake it; a
    // duplicate is a second copy with its own delay.
    auto schedule = [&](int sock, const sockaddr_in& to, const char* data, size_t len) {
        if (percent(rng) < loss) {
            dropped++;
            return;
        }
        const int copies = percent(rng) < dup ? 2 : 1;
        duplicated += copies - 1;
        for (int c = 0; c < copies; c++) {
            double delay = latency + spread(rng);
            if (percent(rng) < reorder) {
                delay += latency;
                reordered++;
            }
            queue.push_back({now_ms() + (delay > 0 ? delay : 0), sock, to, std::vector<char>(data, data + len)});
        }
    };

    while (!stop) {
        double next = now_ms() + 50;
        for (const packet_t& p : queue) next = p.due < next ? p.due : next;
        pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        const int wait = (int)(next - now_ms());
        poll(fds, 2, wait > 0 ? wait : 0);
        char buf[2048];
        sockaddr_in from;
        socklen_t flen = sizeof from;
        ssize_t n;
        while ((n = recvfrom(front, buf, sizeof buf, MSG_DONTWAIT, (sockaddr*)&from, &flen)) >= 0) {
            joiner = from;
            have_joiner = true;
            schedule(back, host, buf, (size_t)n);
            flen = sizeof from;
        }
        while ((n = recvfrom(back, buf, sizeof buf, MSG_DONTWAIT, (sockaddr*)&from, &flen)) >= 0) {
            if (have_joiner) schedule(front, joiner, buf, (size_t)n);
            flen = sizeof from;
        }
        const double t = now_ms();
        for (size_t i = 0; i < queue.size();) {
            if (queue[i].due > t) {
                i++;
                continue;
            }
            const packet_t& p = queue[i];
            sendto(p.sock, p.data.data(), p.data.size(), 0, (const sockaddr*)&p.to, sizeof p.to);
            forwarded++;
            queue[i] = std::move(queue.back());
            queue.pop_back();
        }
    }
    fprintf(stderr, "udp_relay: forwarded %ld, dropped %ld, duplicated %ld, reordered %ld\n", forwarded, dropped,
            duplicated, reordered);
    return 0;
}
