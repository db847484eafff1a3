// Figure 1: a burst of "status" requests on one pipe, requests per second, against the
// floor host. The host is started and answers one request before the clock starts, so
// start-up is not in this figure.
#include <chrono>

#include "child_process.hpp"
#include "frame_io.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

constexpr std::size_t BURST = 10000;

using Clock = std::chrono::steady_clock;

std::expected<double, std::string> requests_per_second(const Launch& launch,
                                                       const std::string& burst) {
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    auto warm = exchange(child->input(), child->output(), frame(status_request("warm")), 1);
    if (!warm) return std::unexpected(warm.error());
    const auto start = Clock::now();
    auto answered = exchange(child->input(), child->output(), burst, BURST);
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answered) return std::unexpected(answered.error());
    if (answered->find(R"("ok":true)") == std::string::npos) {
        return std::unexpected(launch.program + " answered " + *answered);
    }
    if (child->finish() != 0) return std::unexpected(launch.program + " did not exit with 0");
    return BURST / took;
}

}  // namespace

Figure throughput_figure(const Setup& setup) {
    Figure figure;
    figure.name = "1. status burst, 10,000 on one pipe";
    figure.unit = "req/s";
    figure.target = ">= 0.80x";
    figure.bridge.label = "bridge --mock";
    figure.baseline.label = "floor host";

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
            (bridge_turn ? figure.bridge : figure.baseline).samples.add(*rate);
        }
    }
    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio >= 0.80;
    figure.notes.push_back(
        "1: requests per second over the whole burst, the burst written from a second thread "
        "while the responses are read; ratio of medians, higher is better.");
    return figure;
}

}  // namespace vornalt::bench
