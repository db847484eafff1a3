// The bridge in middleware mode against OpenSC's PKCS#11 module with no reader: a
// real middleware that has no card to offer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

namespace fs = std::filesystem;

// Where distributions put OpenSC's module: the multiarch folders first.
fs::path opensc_module() {
    std::vector<fs::path> folders;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ignored)) {
        if (entry.path().filename().string().ends_with("-linux-gnu")) folders.push_back(entry);
    }
    folders.insert(folders.end(), {"/usr/lib64", "/usr/lib"});
    for (const fs::path& folder : folders) {
        for (const fs::path& candidate :
             {folder / "opensc-pkcs11.so", folder / "pkcs11" / "opensc-pkcs11.so"}) {
            if (fs::exists(candidate, ignored)) return candidate;
        }
    }
    return {};
}

TEST(RealTokenOpenSc, WithoutAReaderThereIsNoCard) {
    const fs::path module = opensc_module();
    ASSERT_FALSE(module.empty()) << "opensc-pkcs11.so not found: install the opensc package";
    // A private OpenSC configuration and a PC/SC socket where no daemon listens, so the
    // test sees "no reader" whatever the machine runs.
    const TemporaryDirectory dir("vornalt-opensc");
    std::ofstream(dir.path() / "opensc.conf") << "app default {\n}\n";
    ProcessOptions options;
    options.env = {
        {"VORNALT_BEID_LIB", module.string()},
        {"OPENSC_CONF", (dir.path() / "opensc.conf").string()},
        {"PCSCLITE_CSOCK_NAME", (dir.path() / "no-pcscd").string()},
        {"VORNALT_BRIDGE_MOCK", std::nullopt},
    };
    const std::string challenge = std::string(64, '1');
    const std::string no_card =
        R"(","ok":false,"error":"no eID card in the reader","code":"no-card"})";
    struct Case {
        std::string request;
        std::string response;
    };
    // OpenSC without PC/SC lists no slot at all: no virtual reader, no hot-plug slot.
    const std::vector<Case> cases = {
        {R"({"id":"s","type":"status"})",
         R"({"id":"s","ok":true,"bridgeVersion":"0.1.7","middleware":"beid","readers":[],)"
         R"("cardPresent":false})"},
        {R"({"id":"i","type":"readIdentity"})", R"({"id":"i)" + no_card},
        {R"({"id":"b","type":"readBundle"})", R"({"id":"b)" + no_card},
        {R"({"id":"c","type":"signChallenge","challenge":")" + challenge + "\"}",
         R"({"id":"c)" + no_card},
        // The challenge is checked before the card is looked for.
        {R"({"id":"x","type":"signChallenge","challenge":"xyz"})",
         R"j({"id":"x","ok":false,"error":"challenge must be 32 bytes (64 hex chars)",)j"
         R"("code":"bad-challenge"})"},
    };

    std::string input;
    for (const Case& c : cases) input += frame(c.request);
    const ProcessResult result = run_bridge(input, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> responses = split_frames(result.out);
    ASSERT_EQ(responses.size(), cases.size()) << result.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(responses[i], cases[i].response) << "request: " << cases[i].request;
    }
}

}  // namespace
}  // namespace vornalt::test
