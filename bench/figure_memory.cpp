// Figure 3, memory: the bridge's peak resident set (VmHWM) after serving the 1 MiB
// request, against the same after serving one tiny request, in separate processes.
#include "child_process.hpp"
#include "frame_io.hpp"
#include "hosts.hpp"
#include "large_request.hpp"

namespace vornalt::bench {

namespace {

constexpr double KIB_PER_MIB = 1024.0;

// Serves one request and gives the process's peak resident set in MiB, read while it
// waits for the next frame.
std::expected<double, std::string> peak_after(const Launch& launch, const std::string& request) {
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    auto answered = exchange(child->input(), child->output(), request, 1);
    if (!answered) return std::unexpected(answered.error());
    if (answered->find(R"("ok":true)") == std::string::npos) {
        return std::unexpected("the bridge answered " + answered->substr(0, 200));
    }
    const auto peak = proc_status_kib(child->pid(), "VmHWM");
    if (!peak) return std::unexpected(std::string("no VmHWM in /proc"));
    if (child->finish() != 0) return std::unexpected(std::string("the bridge did not exit with 0"));
    return *peak / KIB_PER_MIB;
}

}  // namespace

Figure memory_figure(const Setup& setup) {
    Figure figure = make_figure("3b. peak memory, 1 MiB request", "MiB", "<= +4.0 MiB",
                                "VmHWM after 1 MiB request", "VmHWM after tiny request");

    const std::string tiny = frame(status_request("tiny"));
    const std::string large = frame(large_request());
    const Launch bridge = mock_bridge(setup);
    const int runs = setup.quick ? 2 : 9;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool large_turn = (turn == 0) == (run % 2 == 0);
            auto peak = peak_after(bridge, large_turn ? large : tiny);
            if (!peak) return failed_figure(figure.name, figure.target, peak.error());
            (large_turn ? figure.bridge : figure.baseline).samples.add(*peak);
        }
    }
    const double growth = figure.bridge.samples.median() - figure.baseline.samples.median();
    // Built piece by piece: g++ 12 warns falsely (-Wrestrict) on "+" + std::string.
    figure.result = fixed(growth, 2);
    figure.result.insert(0, 1, '+');
    figure.result += " MiB";
    figure.met = growth <= 4.0;
    figure.notes.push_back(
        "3b: /proc/<pid>/status VmHWM of the bridge once its response has arrived; difference "
        "of medians.");
    return figure;
}

}  // namespace vornalt::bench
