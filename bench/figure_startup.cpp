// Figure 2: from starting the process to holding its first response, against the floor
// host. The request is in the pipe before the host has started, as when a browser
// connects and sends at once.
#include <chrono>
#include <utility>
#include <vector>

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
    Figure figure = make_figure("2. start-up to first response", "ms", "<= 1.15x",
                                "bridge --mock, status", "floor host");

    Figure linked_in = make_figure("2'. the same, libcrypto and C++ runtime linked in", "ms",
                                   "(no target)", "bridge --mock, static runtime", "floor host");

    const std::string request = frame(status_request("first"));
    const int runs = setup.quick ? 5 : 100;
    std::vector<std::pair<Launch, Samples*>> hosts = {
        {mock_bridge(setup), &figure.bridge.samples},
        {floor_host(setup), &figure.baseline.samples},
    };
    if (!setup.static_bridge.empty()) {
        Launch linked = mock_bridge(setup);
        linked.program = setup.static_bridge;
        hosts.emplace_back(std::move(linked), &linked_in.bridge.samples);
    }
    for (int run = 0; run < runs; ++run) {
        // Each round in another order: neither host always follows the same one.
        for (std::size_t turn = 0; turn < hosts.size(); ++turn) {
            const auto& [launch, samples] = hosts[(turn + run) % hosts.size()];
            auto took = first_response_ms(launch, request);
            if (!took) return failed_figure(figure.name, figure.target, took.error());
            samples->add(*took);
        }
    }
    const double floor_median = figure.baseline.samples.median();
    const double ratio = figure.bridge.samples.median() / floor_median;
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= 1.15;
    figure.notes.push_back(
        "2: posix_spawn to the last byte of the first response, the request already in the "
        "pipe; ratio of medians. The bridge has the C++ runtime linked in and loads "
        "libcrypto.so.3 only for the requests that need it, so a status request starts "
        "without it (about 170 symbol relocations against the floor host's 83).");
    if (!linked_in.bridge.samples.empty()) {
        linked_in.baseline = figure.baseline;
        linked_in.result = fixed(linked_in.bridge.samples.median() / floor_median, 2) + "x";
        linked_in.met = true;
        figure.informational.push_back(std::move(linked_in));
    }
    return figure;
}

}  // namespace vornalt::bench
