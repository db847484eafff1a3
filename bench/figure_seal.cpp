// Figure 5: seal_to_phone against the two X25519 operations it cannot avoid, as measured
// by bench_seal, which times both sides in its own process, interleaved.
#include <cstdio>
#include <sstream>

#include "child_process.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

// bench_seal's rows: a label padded to 34 columns, then min, median and max.
constexpr std::size_t LABEL_COLUMNS = 34;

bool read_row(const std::string& line, std::string_view label, Samples& samples) {
    if (!line.starts_with(label) || line.size() < LABEL_COLUMNS) return false;
    double min = 0, median = 0, max = 0;
    if (std::sscanf(line.c_str() + LABEL_COLUMNS, "%lf %lf %lf", &min, &median, &max) != 3) {
        return false;
    }
    // The summary stands in for the samples: one value each, so the table shows them as given.
    samples.add(min);
    samples.add(median);
    samples.add(max);
    return true;
}

}  // namespace

Figure seal_figure(const Setup& setup) {
    Figure figure = make_figure("5. seal_to_phone, 2 KiB plaintext", "us", "<= 1.25x",
                                "seal_to_phone", "X25519 key pair + derive");

    auto output = capture_output({setup.bench_seal, {setup.quick ? "300" : "3000"}, {}});
    if (!output) return failed_figure(figure.name, figure.target, output.error());
    std::istringstream lines(*output);
    double ratio = -1;
    bool seal_row = false, floor_row = false;
    for (std::string line; std::getline(lines, line);) {
        seal_row |= read_row(line, "seal_to_phone", figure.bridge.samples);
        floor_row |= read_row(line, "x25519 both", figure.baseline.samples);
        if (line.starts_with("ratio ")) std::sscanf(line.c_str() + 6, "%lf", &ratio);
    }
    if (!seal_row || !floor_row || ratio < 0) {
        return failed_figure(figure.name, figure.target, "bench_seal's output:\n" + *output);
    }
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= 1.25;
    figure.notes.push_back(
        "5: bench_seal, seal and X25519 pair interleaved in one process; the ratio is the median "
        "of the "
        "per-pair ratios, as bench_seal reports it.");
    return figure;
}

}  // namespace vornalt::bench
