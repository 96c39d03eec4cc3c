// Windows Sockets and the steady clock for the UDP transport.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"

// Windows 10 1803's flag, missing from older SDK headers.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Windows Sockets 2.2, started once on first use and left running for the
// life of the process.
static bool sockets_ready() {
    static const bool ready = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return ready;
}

int plat_udp_open(uint16_t port) {
    if (!sockets_ready()) return -1;
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    u_long nonblocking = 1;
    // A datagram sent to a closed port makes the next receive fail with a
    // reset on Windows, hiding the datagrams queued behind it: turned off.
    BOOL report_reset = FALSE;
    DWORD out = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report_reset, sizeof report_reset, nullptr, 0, &out, nullptr, nullptr);
    if (bind(s, (sockaddr*)&a, sizeof a) != 0 || ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        closesocket(s);
        return -1;
    }
    return (int)s;
}

void plat_udp_close(int sock) {
    if (sock >= 0) closesocket((SOCKET)sock);
}

uint16_t plat_udp_port(int sock) {
    sockaddr_in a = {};
    int len = sizeof a;
    if (getsockname((SOCKET)sock, (sockaddr*)&a, &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool plat_udp_send(int sock, uint32_t addr, uint16_t port, const void* data, size_t len) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    memcpy(&a.sin_addr.s_addr, &addr, 4);
    a.sin_port = htons(port);
    return sendto((SOCKET)sock, (const char*)data, (int)len, 0, (sockaddr*)&a, sizeof a) == (int)len;
}

int plat_udp_recv(int sock, uint32_t* addr, uint16_t* port, void* buf, size_t cap) {
    sockaddr_in a = {};
    int alen = sizeof a;
    int n = recvfrom((SOCKET)sock, (char*)buf, (int)cap, 0, (sockaddr*)&a, &alen);
    if (n < 0 || a.sin_family != AF_INET) return -1;
    memcpy(addr, &a.sin_addr.s_addr, 4);
    *port = ntohs(a.sin_port);
    return n;
}

bool plat_resolve(const char* host, uint32_t* addr) {
    if (!sockets_ready()) return false;
    addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    memcpy(addr, &((sockaddr_in*)res->ai_addr)->sin_addr.s_addr, 4);
    freeaddrinfo(res);
    return true;
}

double plat_clock_ms() {
    static const double per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return (double)f.QuadPart / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / per_ms;
}

void plat_sleep_ms(double ms) {
    if (ms <= 0) return;
    // A high-resolution timer where the system has one; Sleep alone rounds
    // up to the scheduler's tick (often 15.6 ms).
    static HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                 TIMER_ALL_ACCESS);
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)(ms * 10000.0);
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
    else Sleep((DWORD)(ms + 0.5));
}
