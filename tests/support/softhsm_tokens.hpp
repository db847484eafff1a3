#pragma once
// SoftHSM2 tokens laid out like an eID card (tests/softhsm/make_tokens.sh), copied
// once per test process into a temporary directory of its own and removed at exit.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temporary_directory.hpp"

namespace vornalt::test {

// One SoftHSM configuration: an initialised token (or none) plus SoftHSM's free slot.
struct SoftHsmToken {
    std::string kind;                         // "ec256", "ec384", "rsa2048", or "uninitialised"
    std::filesystem::path conf;               // the value for SOFTHSM2_CONF
    std::string label;                        // the token label, empty for the uninitialised store
    std::vector<std::string> slots;           // slot descriptions, in SoftHSM's slot order
    std::map<std::string, std::string> data;  // data-object label -> value bytes
    std::vector<std::string> certificates;    // DER of Authentication, CA, Root
};

class SoftHsmTokens {
public:
    static constexpr std::string_view user_pin = "1234";

    // Built on first use; a failure of the script fails the calling test with its output.
    static const SoftHsmTokens& shared();

    const SoftHsmToken& token(std::string_view kind) const;  // "ec256", "ec384", "rsa2048"
    const std::vector<SoftHsmToken>& cards() const { return cards_; }
    const SoftHsmToken& uninitialised() const { return uninitialised_; }
    const std::filesystem::path& module() const { return module_; }  // libsofthsm2.so
    const std::filesystem::path& directory() const { return directory_.path(); }

    SoftHsmTokens(const SoftHsmTokens&) = delete;
    SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;

private:
    SoftHsmTokens();
    TemporaryDirectory directory_;
    std::filesystem::path module_;
    std::vector<SoftHsmToken> cards_;
    SoftHsmToken uninitialised_;
};

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt unsets

// The bridge's environment for serving from a token through SoftHSM itself, which
// refuses the bridge's PIN-less login as a reader without a PIN pad would.
Environment softhsm_environment(const SoftHsmToken& token);

// The same through the PIN-pad stand-in: typed_pin is what the user types into the
// middleware's PIN dialog; nullopt means the user cancels it.
Environment pinpad_environment(const SoftHsmToken& token, std::optional<std::string> typed_pin);

// The whole content of a file as bytes; fails with the path when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace vornalt::test
