#include "support/softhsm_tokens.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vornalt::test {

namespace {

namespace fs = std::filesystem;

const char* const kDataLabels[] = {"DATA_FILE", "SIGN_DATA_FILE", "CERT_RN_FILE", "PHOTO_FILE",
                                   "Photo"};
const char* const kCertificateLabels[] = {"Authentication", "CA", "Root"};

void run_script(const fs::path& out) {
    const fs::path script = fs::path(VORNALT_TESTS_DIR) / "softhsm" / "make_tokens.sh";
    const fs::path log = out / "make_tokens.log";
    const std::string command =
        "bash '" + script.string() + "' '" + out.string() + "' >'" + log.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(
            "the SoftHSM token script failed (softhsm2, opensc and openssl "
            "must be installed):\n" +
            read_file_bytes(log));
    }
}

// A copy of the tokens built with the test binary, its configurations pointed at the
// copy's own token stores.
void copy_template(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    for (const char* kind : {"ec256", "ec384", "rsa2048", "uninitialised"}) {
        const fs::path conf = to / kind / "softhsm2.conf";
        std::istringstream lines(read_file_bytes(conf));
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("directories.tokendir")) {
                line = "directories.tokendir = " + (to / kind / "tokens").string();
            }
            text += line + "\n";
        }
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << text;
    }
}

// pkcs11-tool -L prints "Slot <n> (0x<id>): <description without trailing blanks>".
std::vector<std::string> slot_descriptions(const fs::path& listing) {
    static const std::regex slot_line(R"(^Slot [0-9]+ \(0x[0-9a-f]+\): (.*)$)");
    std::vector<std::string> slots;
    std::istringstream lines(read_file_bytes(listing));
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, slot_line)) slots.push_back(match[1]);
    }
    if (slots.empty()) throw std::runtime_error("no slot in " + listing.string());
    return slots;
}

SoftHsmToken load_card(const fs::path& out, const std::string& kind) {
    const fs::path dir = out / kind;
    SoftHsmToken token{
        kind, dir / "softhsm2.conf", "vornalt-" + kind, slot_descriptions(dir / "slots.txt"), {},
        {}};
    for (const char* label : kDataLabels) token.data[label] = read_file_bytes(dir / "data" / label);
    for (const char* label : kCertificateLabels) {
        token.certificates.push_back(read_file_bytes(dir / "cert" / (std::string(label) + ".der")));
    }
    return token;
}

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SoftHsmTokens::SoftHsmTokens() : directory_("vornalt-softhsm") {
    const fs::path built = SOFTHSM_TOKEN_TEMPLATE;
    if (fs::exists(built / "module.txt")) {
        copy_template(built, directory_.path());
    } else {
        run_script(directory_.path());  // not built with the binary: fail here with the reason
    }
    std::string module = read_file_bytes(directory_.path() / "module.txt");
    while (!module.empty() && module.back() == '\n') module.pop_back();
    module_ = module;
    for (const char* kind : {"ec256", "ec384", "rsa2048"}) {
        cards_.push_back(load_card(directory_.path(), kind));
    }
    uninitialised_ = {"uninitialised",
                      directory_.path() / "uninitialised" / "softhsm2.conf",
                      "",
                      slot_descriptions(directory_.path() / "uninitialised" / "slots.txt"),
                      {},
                      {}};
}

const SoftHsmTokens& SoftHsmTokens::shared() {
    static const SoftHsmTokens tokens;
    return tokens;
}

const SoftHsmToken& SoftHsmTokens::token(std::string_view kind) const {
    for (const SoftHsmToken& card : cards_) {
        if (card.kind == kind) return card;
    }
    throw std::invalid_argument("no SoftHSM token of kind " + std::string(kind));
}

Environment softhsm_environment(const SoftHsmToken& token) {
    return {
        {"VORNALT_BEID_LIB", SoftHsmTokens::shared().module().string()},
        {"SOFTHSM2_CONF", token.conf.string()},
        {"VORNALT_BRIDGE_MOCK", std::nullopt},
        {"VORNALT_BRIDGE_MOCK_CONFIRM", std::nullopt},
        {"PINPAD_REAL_MODULE", std::nullopt},
        {"PINPAD_PIN", std::nullopt},
    };
}

Environment pinpad_environment(const SoftHsmToken& token, std::optional<std::string> typed_pin) {
    Environment env = softhsm_environment(token);
    env["VORNALT_BEID_LIB"] = PINPAD_PKCS11_PATH;
    env["PINPAD_REAL_MODULE"] = SoftHsmTokens::shared().module().string();
    env["PINPAD_PIN"] = std::move(typed_pin);
    return env;
}

}  // namespace vornalt::test
