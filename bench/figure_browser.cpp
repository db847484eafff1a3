// Figure 6: what a user waits for, the browser starting the host and talking to it.
// bench/browser_round_trips.mjs measures inside headless Chromium and Firefox ESR,
// through the test extension, the bridge in mock mode against the floor host
// registered under a second host name, the two taking turns; this turns its samples
// into four rows. Node and the browsers are found as the browser tests find them.
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

constexpr double TARGET = 1.10;
constexpr const char* TARGET_TEXT = "<= 1.10x";

struct Row {
    const char* browser_key;
    const char* kind_key;
    const char* name;
    const char* bridge_label;
};

constexpr Row ROWS[] = {
    {"chromium", "sendNativeMessage", "6a. Chromium, sendNativeMessage round trip",
     "bridge, one process per message"},
    {"chromium", "port", "6b. Chromium, round trip on one connectNative port",
     "bridge, host already running"},
    {"firefox", "sendNativeMessage", "6c. Firefox ESR, sendNativeMessage round trip",
     "bridge, one process per message"},
    {"firefox", "port", "6d. Firefox ESR, round trip on one connectNative port",
     "bridge, host already running"},
};

Figure row_figure(const Row& row, const nlohmann::json& results) {
    const auto& browser = results[row.browser_key];
    if (browser.contains("missing")) {
        return failed_figure(row.name, TARGET_TEXT, browser["missing"].get<std::string>());
    }
    Figure figure = make_figure(row.name, "ms", TARGET_TEXT, row.bridge_label, "floor host");
    for (double ms : browser[row.kind_key]["bridge"]) figure.bridge.samples.add(ms);
    for (double ms : browser[row.kind_key]["floor"]) figure.baseline.samples.add(ms);
    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= TARGET;
    return figure;
}

}  // namespace

std::vector<Figure> browser_figures(const Setup& setup) {
    Launch script{setup.node,
                  {setup.browser_bench, "--bridge", setup.bridge, "--floor", setup.floor_host},
                  {}};
    if (setup.quick) script.args.push_back("--quick");
    const auto output = capture_output(script);
    const auto results = output ? nlohmann::json::parse(*output, nullptr, false)
                                : nlohmann::json(nlohmann::json::value_t::discarded);
    std::vector<Figure> figures;
    for (const Row& row : ROWS) {
        if (results.is_discarded()) {
            figures.push_back(
                failed_figure(row.name, TARGET_TEXT,
                              output ? "browser_round_trips.mjs printed no JSON" : output.error()));
            continue;
        }
        figures.push_back(row_figure(row, results));
    }
    if (!results.is_discarded()) {
        figures.front().notes.push_back(
            "6: timed inside the browser by the test extension (performance.now() around "
            "sendNativeMessage, or around 20 round trips on an open port, a sample being "
            "their mean); the bridge in mock mode and bench/floor_host take turns, each "
            "round in the other order; ratio of medians. sendNativeMessage starts one host "
            "process per message, so its row includes the host's start-up. Load average "
            "(1 min) " +
            fixed(results.value("loadBefore", 0.0), 2) + " before figure 6, " +
            fixed(results.value("loadAfter", 0.0), 2) + " after.");
    }
    return figures;
}

}  // namespace vornalt::bench
