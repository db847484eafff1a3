// Figure 4: one "signChallenge" through the middleware path on a SoftHSM2 token (load,
// initialise, session, login through the PIN-pad stand-in, sign, certificate chain,
// finalise, unload), against pkcs11-tool signing the same 32 bytes with the same token
// as a whole process.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "frame_io.hpp"
#include "hosts.hpp"

namespace vornalt::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view CHALLENGE_HEX =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A directory of its own for pkcs11-tool's input and output, removed with its owner.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "vornalt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

Launch middleware_bridge(const Setup& setup) {
    return {setup.bridge,
            {},
            {{"VORNALT_BRIDGE_MOCK", std::nullopt},
             {"VORNALT_BEID_LIB", setup.pinpad_module},
             {"PINPAD_REAL_MODULE", setup.softhsm_module},
             {"PINPAD_PIN", setup.token_pin},
             {"SOFTHSM2_CONF", setup.token_conf}}};
}

Launch pkcs11_tool(const Setup& setup, const fs::path& scratch) {
    return {setup.pkcs11_tool,
            {"--module", setup.softhsm_module, "--login", "--pin", setup.token_pin, "--sign",
             "--mechanism", "ECDSA", "--label", "Authentication", "--input-file",
             (scratch / "in.bin").string(), "--output-file", (scratch / "out.bin").string()},
            {{"SOFTHSM2_CONF", setup.token_conf}}};
}

std::string sign_request() {
    return R"({"id":"sig","type":"signChallenge","challenge":")" + std::string(CHALLENGE_HEX) +
           R"(","origin":"https://example.org"})";
}

std::expected<void, std::string> check_signed(const std::expected<std::string, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    if (r->find(R"("ok":true)") == std::string::npos ||
        r->find(R"("alg":"ecdsa-sha256")") == std::string::npos) {
        return std::unexpected("the bridge answered " + r->substr(0, 300));
    }
    return {};
}

// One request to a bridge that is already serving: what a page using a port feels.
std::expected<double, std::string> serving_request_ms(Child& bridge, const std::string& request) {
    const auto start = Clock::now();
    auto answered = exchange(bridge.input(), bridge.output(), request, 1);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (auto ok = check_signed(answered); !ok) return std::unexpected(ok.error());
    return took;
}

// A bridge started for one request: what a page using one-shot messages feels.
std::expected<double, std::string> whole_process_ms(const Launch& launch,
                                                    const std::string& request) {
    const auto start = Clock::now();
    auto child = Child::start(launch);
    if (!child) return std::unexpected(child.error());
    auto answered = exchange(child->input(), child->output(), request, 1);
    const int status = child->finish();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (auto ok = check_signed(answered); !ok) return std::unexpected(ok.error());
    if (status != 0) return std::unexpected(std::string("the bridge did not exit with 0"));
    return took;
}

std::expected<double, std::string> tool_ms(const Launch& launch, const fs::path& output) {
    fs::remove(output);
    const auto start = Clock::now();
    auto status = run_quietly(launch);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!status) return std::unexpected(status.error());
    std::error_code error;
    if (*status != 0 || fs::file_size(output, error) == 0) {
        return std::unexpected("pkcs11-tool failed (status " + std::to_string(*status) + ")");
    }
    return took;
}

}  // namespace

Figure signing_figure(const Setup& setup) {
    Figure figure = make_figure("4. signChallenge, SoftHSM2 via middleware", "ms", "<= 0.80x",
                                "bridge serving, per request", "pkcs11-tool --sign, whole process");
    Figure one_shot =
        make_figure("4'. the same, bridge started per request", "ms", "(no target)",
                    "bridge, one process per request", "pkcs11-tool --sign, whole process");

    const ScratchDirectory scratch;
    if (scratch.path().empty()) return failed_figure(figure.name, figure.target, "mkdtemp failed");
    {
        std::ofstream in(scratch.path() / "in.bin", std::ios::binary);
        for (std::size_t i = 0; i < CHALLENGE_HEX.size(); i += 2) {
            in.put(
                static_cast<char>(std::stoi(std::string(CHALLENGE_HEX.substr(i, 2)), nullptr, 16)));
        }
    }
    const Launch bridge_launch = middleware_bridge(setup);
    const Launch tool = pkcs11_tool(setup, scratch.path());
    const std::string request = frame(sign_request());

    auto serving = Child::start(bridge_launch);
    if (!serving) return failed_figure(figure.name, figure.target, serving.error());
    // One request and one tool run first: page cache and dynamic loader warmed alike.
    if (auto warm = serving_request_ms(*serving, request); !warm) {
        return failed_figure(figure.name, figure.target, warm.error());
    }
    if (auto warm = tool_ms(tool, scratch.path() / "out.bin"); !warm) {
        return failed_figure(figure.name, figure.target, warm.error());
    }

    const int runs = setup.quick ? 3 : 30;
    for (int run = 0; run < runs; ++run) {
        auto served = serving_request_ms(*serving, request);
        auto tool_run = tool_ms(tool, scratch.path() / "out.bin");
        auto started = whole_process_ms(bridge_launch, request);
        for (const auto* taken : {&served, &tool_run, &started}) {
            if (!*taken) return failed_figure(figure.name, figure.target, taken->error());
        }
        figure.bridge.samples.add(*served);
        figure.baseline.samples.add(*tool_run);
        one_shot.bridge.samples.add(*started);
        one_shot.baseline.samples.add(*tool_run);
    }
    if (serving->finish() != 0) {
        return failed_figure(figure.name, figure.target, "the serving bridge did not exit with 0");
    }

    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= 0.8;
    const double one_shot_ratio =
        one_shot.bridge.samples.median() / one_shot.baseline.samples.median();
    one_shot.result = fixed(one_shot_ratio, 2) + "x";
    one_shot.met = true;
    figure.informational.push_back(std::move(one_shot));
    figure.notes.push_back(
        "4: the bridge row is one request to a bridge that is already serving, as a page that "
        "signs often holds a port open (the browser starts the host once per port); the "
        "middleware is still loaded, initialised, finalised and unloaded within that request. "
        "pkcs11-tool is what a user scripting the card runs: one process per signature. "
        "Ratio of medians, the three measurements interleaved. Row 4' starts the bridge for "
        "each request, as one-shot messages do.");
    return figure;
}

}  // namespace vornalt::bench
