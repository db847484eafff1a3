#pragma once
// One row of the benchmark table: the bridge's figure, its baseline and the target.
#include <string>
#include <vector>

#include "samples.hpp"

namespace vornalt::bench {

struct Side {
    std::string label;  // what was measured
    Samples samples;
};

struct Figure {
    std::string name;
    std::string unit;  // of both sides' samples
    Side bridge;
    Side baseline;
    std::string result;  // the compared value, e.g. "0.91x" or "+1.2 MiB"
    std::string target;  // e.g. ">= 0.80x"
    bool met = false;
    std::string failure;                // set when the figure could not be measured
    std::vector<std::string> notes;     // printed under the table
    std::vector<Figure> informational;  // extra rows without a target of their own
};

// Paths and repetition counts the figures run with.
struct Setup {
    std::string bridge;
    std::string
        static_bridge;  // the bridge with libcrypto and the C++ runtime inside; may be empty
    std::string floor_host;
    std::string bench_seal;
    std::string pinpad_module;
    std::string softhsm_module;
    std::string token_conf;  // SOFTHSM2_CONF of the ec256 token
    std::string token_pin;
    std::string pkcs11_tool;
    std::string node;           // runs browser_bench
    std::string browser_bench;  // bench/browser_round_trips.mjs
    bool quick = false;         // fewer repetitions: a smoke run, not figures to quote
};

Figure throughput_figure(const Setup& setup);
Figure startup_figure(const Setup& setup);
Figure decode_figure(const Setup& setup);
Figure memory_figure(const Setup& setup);
Figure signing_figure(const Setup& setup);
Figure seal_figure(const Setup& setup);
// Figure 6 is four rows, one per browser and way of messaging.
std::vector<Figure> browser_figures(const Setup& setup);

// A row with its texts set and nothing measured yet.
inline Figure make_figure(std::string name, std::string unit, std::string target,
                          std::string bridge_label, std::string baseline_label) {
    Figure figure;
    figure.name = std::move(name);
    figure.unit = std::move(unit);
    figure.target = std::move(target);
    figure.bridge.label = std::move(bridge_label);
    figure.baseline.label = std::move(baseline_label);
    return figure;
}

// A failed figure: shown in the table with the reason, never as met.
Figure failed_figure(std::string name, std::string target, std::string reason);

}  // namespace vornalt::bench
