// Figure 2: from starting the process to holding its first response, against the floor
// host. The request is in the pipe before the host has started, as when a browser
// connects and sends at once.
#include <chrono>

#include "child_process.hpp"
#include "frame_io.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::expected<double, std::string> first_response_ms(const Launch& launch,
                                                     const std::string& request) {
    const auto start = Clock::now();
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    auto answered = exchange(child->input(), child->output(), request, 1);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answered) return std::unexpected(answered.error());
    if (child->finish() != 0) return std::unexpected(launch.program + " did not exit with 0");
    return took;
}

}  // namespace

Figure startup_figure(const Setup& setup) {
    Figure figure;
    figure.name = "2. start-up to first response";
    figure.unit = "ms";
    figure.target = "<= 2.00x";
    figure.bridge.label = "bridge --mock, status";
    figure.baseline.label = "floor host";

    const std::string request = frame(status_request("first"));
    const int runs = setup.quick ? 5 : 100;
    const Launch bridge = mock_bridge(setup);
    const Launch floor = floor_host(setup);
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool bridge_turn = (turn == 0) == (run % 2 == 0);
            auto took = first_response_ms(bridge_turn ? bridge : floor, request);
            if (!took) return failed_figure(figure.name, figure.target, took.error());
            (bridge_turn ? figure.bridge : figure.baseline).samples.add(*took);
        }
    }
    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= 2.0;
    figure.notes.push_back(
        "2: posix_spawn to the last byte of the first response, the request already in the "
        "pipe; ratio of medians.");
    return figure;
}

}  // namespace vornalt::bench
