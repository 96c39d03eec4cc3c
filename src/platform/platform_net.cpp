// POSIX sockets and the steady clock for the UDP transport.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_udp_open(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    // Bind comes before the switch to non-blocking, and a failure of either closes the socket so
    // the caller gets -1 with no descriptor left open.
    if (bind(s, (sockaddr*)&a, sizeof a) != 0 || fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void plat_udp_close(int sock) {
    if (sock >= 0) close(sock);
}

uint16_t plat_udp_port(int sock) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (getsockname(sock, (sockaddr*)&a, &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool plat_udp_send(int sock, uint32_t addr, uint16_t port, const void* data, size_t len) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // The address is already in network byte order, so its bytes are copied as they are; only the
    // port is converted.
    memcpy(&a.sin_addr.s_addr, &addr, 4);
    a.sin_port = htons(port);
    // A datagram sent only in part counts as a failure.
    return sendto(sock, data, len, 0, (sockaddr*)&a, sizeof a) == (ssize_t)len;
}

int plat_udp_recv(int sock, uint32_t* addr, uint16_t* port, void* buf, size_t cap) {
    sockaddr_in a = {};
    socklen_t alen = sizeof a;
    ssize_t n = recvfrom(sock, buf, cap, 0, (sockaddr*)&a, &alen);
    // On this non-blocking socket an empty queue fails the call, so "none waiting" and a sender
    // that is not IPv4 both give -1.
    if (n < 0 || a.sin_family != AF_INET) return -1;
    memcpy(addr, &a.sin_addr.s_addr, 4);
    *port = ntohs(a.sin_port);
    return (int)n;
}

bool plat_resolve(const char* host, uint32_t* addr) {
    addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    // Only the first IPv4 result is kept.
    memcpy(addr, &((sockaddr_in*)res->ai_addr)->sin_addr.s_addr, 4);
    freeaddrinfo(res);
    return true;
}

double plat_clock_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // For example, 2 s and 500000 ns give 2000.5 ms.
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void plat_sleep_ms(double ms) {
    if (ms <= 0) return;
    timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    // For example, 1500.25 ms splits into 1 s and 500250000 ns.
    t.tv_nsec = (long)((ms - t.tv_sec * 1000.0) * 1e6);
    nanosleep(&t, nullptr);
}
