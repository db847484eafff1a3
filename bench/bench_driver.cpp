// Runs every benchmark figure against its baseline and prints one Markdown table.
//
// Usage: bench_driver [--quick] [--only N[,N...]]
//   --quick   few repetitions: checks that every figure runs, gives no figures to quote
//   --only    the figures to run, by number (1 to 6)
// The programs compared are the ones built beside the driver; pkcs11-tool and node (for
// figure 6, in the browsers) are found on PATH.
// Exit status: 0 when every target is met, 1 when one is missed, 2 on a usage error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "figure.hpp"
#include "report.hpp"

namespace {

using namespace vornalt::bench;

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::string first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

Setup built_setup() {
    const std::filesystem::path tokens = BENCH_TOKENS_DIR;
    Setup setup;
    setup.bridge = BENCH_BRIDGE;
    setup.static_bridge = BENCH_STATIC_BRIDGE;
    setup.floor_host = BENCH_FLOOR_HOST;
    setup.bench_seal = BENCH_SEAL;
    setup.pinpad_module = BENCH_PINPAD_MODULE;
    setup.softhsm_module = first_line(tokens / "module.txt");
    setup.token_conf = (tokens / "ec256" / "softhsm2.conf").string();
    setup.token_pin = "1234";  // the user PIN the token script sets
    setup.pkcs11_tool = find_on_path("pkcs11-tool");
    setup.node = find_on_path("node");
    setup.browser_bench = BENCH_BROWSER_SCRIPT;
    return setup;
}

}  // namespace

int main(int argc, char** argv) {
    // A host that dies mid-burst must give an error, not end the driver.
    ::signal(SIGPIPE, SIG_IGN);
    Setup setup = built_setup();
    std::set<int> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            setup.quick = true;
        } else if (arg == "--only" && i + 1 < argc) {
            std::istringstream numbers(argv[++i]);
            for (std::string n; std::getline(numbers, n, ',');) only.insert(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr, "usage: bench_driver [--quick] [--only N[,N...]]\n");
            return 2;
        }
    }
    if (setup.softhsm_module.empty()) {
        std::fprintf(stderr, "bench_driver: the SoftHSM2 tokens were not built (see %s)\n",
                     BENCH_TOKENS_DIR);
    }

    const std::pair<int, std::function<Figure(const Setup&)>> all[] = {
        {1, throughput_figure}, {2, startup_figure}, {3, decode_figure},
        {3, memory_figure},     {4, signing_figure}, {5, seal_figure},
    };
    std::printf("%s\n", machine_description().c_str());
    std::fflush(stdout);
    std::vector<Figure> figures;
    for (const auto& [number, run] : all) {
        if (!only.empty() && !only.contains(number)) continue;
        std::fprintf(stderr, "bench_driver: figure %d...\n", number);
        figures.push_back(run(setup));
    }
    if (only.empty() || only.contains(6)) {
        std::fprintf(stderr, "bench_driver: figure 6, in the browsers...\n");
        for (Figure& figure : browser_figures(setup)) figures.push_back(std::move(figure));
    }
    std::printf("%s", figures_table(figures).c_str());
    if (setup.quick) std::printf("\n(--quick: too few repetitions to quote.)\n");
    bool all_met = true;
    for (const Figure& figure : figures) all_met &= figure.met;
    return all_met ? 0 : 1;
}
