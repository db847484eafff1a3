// Figure 6: what a user waits for, the browser starting the host and talking to it.
// bench/browser_round_trips.mjs measures inside headless Chromium and Firefox ESR,
// through the test extension, the bridge in mock mode against the floor host
// registered under a second host name, the hosts taking turns; this turns its samples
// into the rows of the figure. Node and the browsers are found as the browser tests
// find them.
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

struct Row {
    const char* browser_key;
    const char* kind_key;
    const char* name;
    const char* bridge_label;
    double target;
    const char* target_text;
};

// A message sent alone starts the host for itself: the host's start-up is all it may add.
constexpr Row ROWS[] = {
    {"chromium", "sendNativeMessage", "6a. Chromium, sendNativeMessage round trip",
     "bridge, one process per message", 1.05, "<= 1.05x"},
    {"chromium", "port", "6b. Chromium, round trip on one connectNative port",
     "bridge, already running", 1.10, "<= 1.10x"},
    {"firefox", "sendNativeMessage", "6c. Firefox ESR, sendNativeMessage round trip",
     "bridge, one process per message", 1.05, "<= 1.05x"},
    {"firefox", "port", "6d. Firefox ESR, round trip on one connectNative port",
     "bridge, already running", 1.10, "<= 1.10x"},
};

// Fills both sides and gives the ratio of their medians.
double median_ratio(Figure& figure, const nlohmann::json& subject, const nlohmann::json& floor) {
    for (double ms : subject) figure.bridge.samples.add(ms);
    for (double ms : floor) figure.baseline.samples.add(ms);
    return figure.bridge.samples.median() / figure.baseline.samples.median();
}

Figure row_figure(const Row& row, const nlohmann::json& results) {
    const auto& browser = results[row.browser_key];
    if (browser.contains("missing")) {
        return failed_figure(row.name, row.target_text, browser["missing"].get<std::string>());
    }
    const auto& kind = browser[row.kind_key];
    Figure figure = make_figure(row.name, "ms", row.target_text, row.bridge_label, "floor host");
    const double ratio = median_ratio(figure, kind["bridge"], kind["floor"]);
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= row.target;
    if (kind.contains("static")) {
        Figure linked_in =
            make_figure(std::string(row.name, 2) + "'. the same, libraries linked in", "ms",
                        "(no target)", "bridge, static runtime", "floor host");
        linked_in.result = fixed(median_ratio(linked_in, kind["static"], kind["floor"]), 2) + "x";
        linked_in.met = true;
        figure.informational.push_back(std::move(linked_in));
    }
    return figure;
}

}  // namespace

std::vector<Figure> browser_figures(const Setup& setup) {
    Launch script{setup.node,
                  {setup.browser_bench, "--bridge", setup.bridge, "--floor", setup.floor_host},
                  {}};
    if (!setup.static_bridge.empty()) {
        script.args.insert(script.args.end(), {"--static-bridge", setup.static_bridge});
    }
    if (setup.quick) script.args.push_back("--quick");
    const auto output = capture_output(script);
    const auto results = output ? nlohmann::json::parse(*output, nullptr, false)
                                : nlohmann::json(nlohmann::json::value_t::discarded);
    std::vector<Figure> figures;
    for (const Row& row : ROWS) {
        if (results.is_discarded()) {
            figures.push_back(
                failed_figure(row.name, row.target_text,
                              output ? "browser_round_trips.mjs printed no JSON" : output.error()));
            continue;
        }
        figures.push_back(row_figure(row, results));
    }
    if (!results.is_discarded()) {
        figures.front().notes.push_back(
            "6: timed inside the browser by the test extension (performance.now() around one "
            "sendNativeMessage, or around 20 round trips on an open port, a sample being their "
            "mean); the bridge in mock mode and bench/floor_host take turns, two samples each, "
            "each round in another order; ratio of medians. sendNativeMessage starts one host "
            "process per message, so those rows include the host's start-up (figure 2). "
            "Load average (1 min) " +
            fixed(results.value("loadBefore", 0.0), 2) + " before figure 6, " +
            fixed(results.value("loadAfter", 0.0), 2) + " after.");
    }
    return figures;
}

}  // namespace vornalt::bench
