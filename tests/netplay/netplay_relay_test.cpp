// Netplay over a bad network that is not the program's own simulation: the
// test relay between the two processes loses 10 % of the datagrams, delays
// them 40 +- 20 ms, duplicates and reorders some. A 20,000-frame match must
// end with equal hashes on both sides, no desync and no time-out, and the
// same match over the program's own --net-sim must end in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "netplay/netplay_run.h"

using namespace nprun;

namespace {

const int END = 21000;  // 20,000 frames from the common start at 1000
const int SECONDS = 1500;

struct outcome_t {
    std::string hash;
    std::string notes;  // the sides' closing lines
};

// The largest round trip a side's status lines reported, in ms.
int largest_ping(const std::string& log) {
    int most = 0;
    for (size_t at = 0; (at = log.find("  ping ", at)) != std::string::npos; at += 7)
        most = std::max(most, atoi(log.c_str() + at + 7));
    return most;
}

void launch(side_t& host, side_t& join, const std::string& where, int port, const std::vector<std::string>& extra) {
    std::vector<std::string> h = host_args(port, END, 2), j = join_args(where, END, 2);
    // The later --net-fps of extra wins.
    h.insert(h.end(), extra.begin(), extra.end());
    j.insert(j.end(), extra.begin(), extra.end());
    start(host, h, {});
    start(join, j, {});
}

outcome_t collect(side_t& host, side_t& join) {
    EXPECT_EQ(finish(join, SECONDS), 0) << join.log();
    EXPECT_EQ(finish(host, SECONDS), 0) << host.log();
    outcome_t o;
    o.hash = host.state_hash();
    EXPECT_EQ(o.hash.size(), 16u) << host.log();
    EXPECT_EQ(o.hash, join.state_hash());
    for (side_t* s : {&host, &join}) {
        const std::string l = s->log();
        EXPECT_EQ(l.find("desync"), std::string::npos) << l;
        EXPECT_EQ(l.find("Netplay: "), std::string::npos) << l;
        // Both ways 40 +- 20 ms: a round trip of at least 60 ms shows the
        // bad network was really in the way.
        EXPECT_GE(largest_ping(l), 60) << l;
        size_t at = l.find("netplay: ", l.find("state hash"));
        if (at != std::string::npos) o.notes += l.substr(at, l.find('\n', at) - at + 1);
    }
    return o;
}

}  // namespace

TEST(NetplayRelay, LongMatchOverBadNetworkAgrees) {
    auto built = make_side("build");
    ASSERT_TRUE(build_module(*built)) << built->log();

    // The match over the relay and the same match over the program's own
    // simulation, side by side.
    auto host = make_side("host"), join = make_side("join"), relay = make_side("relay");
    auto host2 = make_side("host"), join2 = make_side("join");
    for (side_t* s : {host.get(), join.get(), host2.get(), join2.get()}) share_module(*built, *s);
    const int host_port = free_port(), relay_port = free_port(), port2 = free_port();
    start_program(*relay, UDP_RELAY,
                  {std::to_string(relay_port), std::to_string(host_port), "20261214", "10", "40", "20", "2", "5"}, {});
    ASSERT_FALSE(wait_for(*relay, "udp_relay: cannot", 1)) << relay->log();
    const std::vector<std::string> paced = {"--net-fps", "120"};
    launch(*host, *join, "127.0.0.1:" + std::to_string(relay_port), host_port, paced);
    std::vector<std::string> sim = paced;
    sim.insert(sim.end(), {"--net-sim", "40:20:10"});
    launch(*host2, *join2, "127.0.0.1:" + std::to_string(port2), port2, sim);

    const outcome_t bad = collect(*host, *join);
    kill_side(*relay, true);
    printf("relay: %s", relay->log().c_str());
    printf("over the relay:\n%s", bad.notes.c_str());
    EXPECT_NE(relay->log().find("dropped"), std::string::npos);
    const outcome_t own = collect(*host2, *join2);
    printf("with --net-sim 40:20:10:\n%s", own.notes.c_str());
    EXPECT_EQ(own.hash, bad.hash) << "the same inputs must give the same game";
}
