// Figure 1: a burst of "status" requests on one pipe, requests per second, against the
// floor host; for information, without a target: over a browser's port a burst is bound
// by the browser (figure 6 measures what a user waits for). The host is started and answers one
// request before the clock starts, so start-up is not in this figure. Two rates per burst: per
// second of the host's own CPU time, which is what the host can sustain and what other programs on
// the machine do not change, and per second of wall-clock time, which on a shared machine they do.
#include <chrono>

#include "child_process.hpp"
#include "frame_io.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

constexpr std::size_t BURST = 10000;

using Clock = std::chrono::steady_clock;

struct Rates {
    double per_cpu_second;
    double per_second;
};

std::expected<Rates, std::string> requests_per_second(const Launch& launch,
                                                      const std::string& burst) {
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    auto warm = exchange(child->input(), child->output(), frame(status_request("warm")), 1);
    if (!warm) return std::unexpected(warm.error());
    const auto cpu_before = cpu_seconds(child->pid());
    const auto start = Clock::now();
    auto answered = exchange(child->input(), child->output(), burst, BURST);
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu_after = cpu_seconds(child->pid());
    if (!answered) return std::unexpected(answered.error());
    if (!cpu_before || !cpu_after) return std::unexpected(std::string("no /proc/<pid>/schedstat"));
    if (answered->find(R"("ok":true)") == std::string::npos) {
        return std::unexpected(launch.program + " answered " + *answered);
    }
    if (child->finish() != 0) return std::unexpected(launch.program + " did not exit with 0");
    return Rates{BURST / (*cpu_after - *cpu_before), BURST / took};
}

}  // namespace

Figure throughput_figure(const Setup& setup) {
    Figure figure = make_figure("1. status burst, 10,000 on one pipe", "req/s", "(no target)",
                                "bridge --mock, per CPU second", "floor host, per CPU second");
    Figure wall = make_figure("1'. the same, per wall-clock second", "req/s", "(no target)",
                              "bridge --mock", "floor host");

    std::string burst;
    for (std::size_t i = 0; i < BURST; ++i) burst += frame(status_request(std::to_string(i)));

    const int runs = setup.quick ? 3 : 15;
    const Launch bridge = mock_bridge(setup);
    const Launch floor = floor_host(setup);
    for (int run = 0; run < runs; ++run) {
        // A B B A: neither side always runs first on a warm machine.
        for (int turn = 0; turn < 2; ++turn) {
            const bool bridge_turn = (turn == 0) == (run % 2 == 0);
            auto rate = requests_per_second(bridge_turn ? bridge : floor, burst);
            if (!rate) return failed_figure(figure.name, figure.target, rate.error());
            (bridge_turn ? figure.bridge : figure.baseline).samples.add(rate->per_cpu_second);
            (bridge_turn ? wall.bridge : wall.baseline).samples.add(rate->per_second);
        }
    }
    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = true;
    wall.result = fixed(wall.bridge.samples.median() / wall.baseline.samples.median(), 2) + "x";
    wall.met = true;
    figure.informational.push_back(std::move(wall));
    figure.notes.push_back(
        "1: 10,000 requests divided by the host's CPU time (user + system, from "
        "/proc/<pid>/schedstat) over the burst, which is written from a second thread while "
        "the responses are read; ratio of medians, higher is better. Row 1' divides by "
        "wall-clock time instead: on an idle machine with a core for the host the two agree, "
        "on a loaded one 1' measures the neighbours as much as the host. Both hosts read "
        "standard input ahead (one read call for many small frames). No target: through a "
        "browser's port a burst of 2,000 messages is bound by the browser at about 10,000 "
        "a second whichever host answers (measured from outside), far below either host.");
    return figure;
}

}  // namespace vornalt::bench
