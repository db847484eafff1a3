#include "report.hpp"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include "hosts.hpp"

namespace vornalt::bench {

namespace {

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Fewer decimals for larger numbers: the table compares magnitudes, not digits.
std::string number(double value) {
    const double size = std::fabs(value);
    return fixed(value, size >= 1000 ? 0 : size >= 10 ? 1 : size >= 1 ? 2 : 3);
}

std::string side_row(const std::string& first_cells, const Side& side, const std::string& unit,
                     const std::string& last_cells) {
    if (side.samples.empty()) return first_cells + side.label + " | | | | " + unit + last_cells;
    return first_cells + side.label + " | " + number(side.samples.min()) + " | " +
           number(side.samples.median()) + " | " + number(side.samples.max()) + " | " + unit +
           last_cells;
}

void add_rows(std::string& out, const Figure& figure) {
    if (!figure.failure.empty()) {
        out += "| " + figure.name + " | not measured: " + figure.failure + " | | | | | | " +
               figure.target + " | missed |\n";
        return;
    }
    const std::string verdict =
        figure.target.starts_with("(") ? "" : (figure.met ? "met" : "missed");
    out += side_row("| " + figure.name + " | ", figure.bridge, figure.unit,
                    " | " + figure.result + " | " + figure.target + " | " + verdict + " |\n");
    out += side_row("| | ", figure.baseline, figure.unit, " | | | |\n");
    for (const Figure& extra : figure.informational) add_rows(out, extra);
}

}  // namespace

std::string machine_description() {
    const long kib_per_page = sysconf(_SC_PAGESIZE) / 1024;
    const long memory_mib = sysconf(_SC_PHYS_PAGES) * kib_per_page / 1024;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return "Machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
           cpu_model() + ", " + std::to_string(memory_mib) + " MiB memory; load average " +
           fixed(load[0], 2) + " at the start; " + date + ".\n";
}

std::string figures_table(const std::vector<Figure>& figures) {
    std::string out =
        "| figure | measured | min | median | max | unit | result | target | |\n"
        "|---|---|---:|---:|---:|---|---:|---|---|\n";
    for (const Figure& figure : figures) add_rows(out, figure);
    out += "\n";
    for (const Figure& figure : figures) {
        for (const std::string& note : figure.notes) out += "- " + note + "\n";
    }
    return out;
}

}  // namespace vornalt::bench
