// Every libcrypto call of a recovery (its two seals and two digests) and of a
// signature's digest, made to fail in turn in each way its documentation allows, by a
// stand-in libcrypto that passes everything else on to the system's
// (failing_libcrypto/). The request fails with "internal", or with the seal's own
// "bad-request"; never a success, never a crash. The same process then serves the same
// request again successfully, and libcrypto's error queue is empty when it begins. One
// bridge process per fault, so that what is fetched once per process fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"
#include "support/serving_bridge.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

// The ways each function can fail (see failing_libcrypto.cpp): NULL, 0 or a negative
// status as documented, and a wrong output length where the function reports one.
const std::map<std::string, std::vector<std::string>> FAULTS = {
    {"EVP_sha256", {"null"}},
    {"EVP_sha384", {"null"}},
    {"EVP_Digest", {"zero", "length"}},
    {"HMAC", {"null", "length"}},
    {"EVP_KDF_fetch", {"null"}},
    {"EVP_KDF_CTX_new", {"null"}},
    {"EVP_KDF_CTX_set_params", {"zero"}},
    {"EVP_KDF_derive", {"zero", "negative"}},
    {"EVP_PKEY_new_raw_private_key", {"null"}},
    {"EVP_PKEY_new_raw_public_key", {"null"}},
    {"EVP_PKEY_get_raw_public_key", {"zero", "length"}},
    {"EVP_PKEY_CTX_new_from_pkey", {"null"}},
    {"EVP_PKEY_derive_init", {"zero", "negative"}},
    {"EVP_PKEY_derive_set_peer_ex", {"zero", "negative"}},
    {"EVP_PKEY_derive", {"zero", "negative", "length"}},
    {"EVP_CIPHER_fetch", {"null"}},
    {"EVP_CIPHER_CTX_new", {"null"}},
    {"EVP_EncryptInit_ex2", {"zero"}},
    {"EVP_EncryptUpdate", {"zero", "length"}},
    {"EVP_EncryptFinal_ex", {"zero", "length"}},
    {"EVP_CIPHER_CTX_ctrl", {"zero", "negative"}},
    // Equal buffers: the X25519 shared value taken for the all-zero one.
    {"CRYPTO_memcmp", {"equal"}},
};
// Functions that have no failure to report: they free, clear, or fill in a record.
const std::set<std::string> CANNOT_FAIL = {
    "OpenSSL_version",
    "ERR_clear_error",
    "EVP_KDF_free",
    "EVP_KDF_CTX_free",
    "EVP_PKEY_free",
    "EVP_PKEY_CTX_free",
    "EVP_CIPHER_free",
    "EVP_CIPHER_CTX_free",
    "OSSL_PARAM_construct_int",
    "OSSL_PARAM_construct_utf8_string",
    "OSSL_PARAM_construct_octet_string",
    "OSSL_PARAM_construct_end",
};

constexpr std::string_view CERTIFICATES = R"(slot 1 token Card Reader
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
)";
constexpr std::string_view EC_SIGNATURE =
    "sign hex:0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40\n";

struct Path {
    std::string name;
    bool mock;             // the mock card; otherwise the fake middleware with `scenario`
    std::string scenario;  // the fake middleware's card
    std::string members;   // after id and type
    std::string type;
    int parts;  // tests this path is cut into
};

std::vector<Path> paths() {
    const std::string challenge =
        R"("challenge":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")";
    const std::string ec = std::string(CERTIFICATES) +
                           "object class=private_key label=Authentication key_type=number:3 ";
    return {
        {"recovery", true, "", valid_recovery_members(PHONE_KEY_21), "recoveryChallenge", 4},
        {"signatureP256", false,
         ec + "ec_params=hex:06082a8648ce3d030107\n" + std::string(EC_SIGNATURE), challenge,
         "signChallenge", 1},
        {"signatureP384", false, ec + "ec_params=hex:06052b81040022\n" + std::string(EC_SIGNATURE),
         challenge, "signChallenge", 1},
        // The card cannot hash: the bridge hashes and has it pad the DigestInfo.
        {"signatureRsaDigestInfo", false,
         std::string(CERTIFICATES) +
             "object class=private_key label=Authentication key_type=number:0\n"
             "sign hex:00112233445566778899aabbccddeeff\nrv C_Sign#1 0x00000070\n",
         challenge, "signChallenge", 1},
    };
}

struct SweepPart {
    Path path;
    int part;
};

void PrintTo(const SweepPart& part, std::ostream* out) {
    *out << part.path.name << " part " << part.part + 1 << " of " << part.path.parts;
}

std::vector<SweepPart> sweep_parts() {
    std::vector<SweepPart> parts;
    for (const Path& path : paths()) {
        for (int part = 0; part < path.parts; ++part) parts.push_back({path, part});
    }
    return parts;
}

struct LoggedCall {
    std::string call;  // "<function>#<n>"
    std::string function;
    bool queue_dirty;
};

std::vector<LoggedCall> read_log(const std::string& path) {
    std::vector<LoggedCall> calls;
    std::ifstream file(path);
    std::string call, queue;
    while (file >> call >> queue) {
        calls.push_back({call, call.substr(0, call.find('#')), queue == "dirty"});
    }
    return calls;
}

class LibcryptoFaultSweep : public ::testing::TestWithParam<SweepPart> {
protected:
    LibcryptoFaultSweep()
        : fake_(GetParam().path.scenario),
          directory_("libcrypto-sweep"),
          log_((directory_.path() / "calls").string()) {}

    ProcessOptions options(const std::optional<std::string>& call, const std::string& fault) const {
        ProcessOptions options;
        options.env["LD_LIBRARY_PATH"] = FAILING_LIBCRYPTO_DIR;
        options.env["FAILING_LIBCRYPTO_LOG"] = log_;
        options.env["FAILING_LIBCRYPTO_CALL"] = call;
        options.env["FAILING_LIBCRYPTO_FAULT"] = call ? std::optional(fault) : std::nullopt;
        options.env["VORNALT_BRIDGE_MOCK"] =
            GetParam().path.mock ? std::optional<std::string>("1") : std::nullopt;
        return options;
    }

    std::string request(const std::string& id) const {
        return R"({"id":")" + id + R"(","type":")" + GetParam().path.type + "\"," +
               GetParam().path.members + "}";
    }

    // The answer to one request: not an object when none came.
    static nlohmann::json answer(ServingBridge& bridge, const std::string& payload) {
        const auto text = bridge.ask(payload);
        if (!text) return nullptr;
        return nlohmann::json::parse(*text, nullptr, false);
    }

    FakeModule fake_;
    TemporaryDirectory directory_;
    std::string log_;
};

TEST_P(LibcryptoFaultSweep, EveryCallFailingIsAnsweredAndLeavesNothingBehind) {
    const Path& path = GetParam().path;
    std::vector<LoggedCall> clean_calls;
    {
        ServingBridge bridge(options(std::nullopt, ""));
        const auto first = answer(bridge, request("clean"));
        ASSERT_TRUE(first.is_object() && first.value("ok", false)) << first.dump();
        clean_calls = read_log(log_);
        std::filesystem::remove(log_);
    }
    ASSERT_FALSE(clean_calls.empty()) << "the stand-in libcrypto was not used";

    // Every call of the clean run, each fault it can have, cut into this test's part.
    std::vector<std::pair<std::string, std::string>> faults;
    for (const LoggedCall& logged : clean_calls) {
        EXPECT_FALSE(logged.queue_dirty)
            << "a clean run left an error queued before " << logged.call;
        const auto ways = FAULTS.find(logged.function);
        if (ways == FAULTS.end()) {
            EXPECT_TRUE(CANNOT_FAIL.contains(logged.function))
                << logged.function << " is neither swept nor known to have no failure";
            continue;
        }
        for (const std::string& way : ways->second) faults.emplace_back(logged.call, way);
    }
    std::size_t swept = 0;
    for (std::size_t i = static_cast<std::size_t>(GetParam().part); i < faults.size();
         i += static_cast<std::size_t>(path.parts)) {
        const auto& [call, way] = faults[i];
        const std::string what = call + " " + way;
        ++swept;
        ServingBridge bridge(options(call, way));
        fake_.forget_calls();
        const auto failed = answer(bridge, request("f"));
        ASSERT_TRUE(failed.is_object()) << what << ": no answer";
        EXPECT_EQ(failed.value("id", ""), "f") << what;
        EXPECT_EQ(failed.value("ok", true), false) << what << ": " << failed.dump();
        const std::string code = failed.value("code", "");
        const bool seal_refused = code == "bad-request" &&
                                  failed.value("error", "") == "ephX25519Pub cannot be sealed to";
        EXPECT_TRUE(code == "internal" || (path.mock && seal_refused))
            << what << ": " << failed.dump();
        if (!path.mock) {
            EXPECT_TRUE(fake_.released_cleanly()) << what;
        }
        const std::size_t calls_of_first = read_log(log_).size();

        const auto again = answer(bridge, request("again"));
        ASSERT_TRUE(again.is_object()) << what << ": no answer to the next request";
        EXPECT_EQ(again.value("ok", false), true) << what << ", then: " << again.dump();
        const auto calls = read_log(log_);
        ASSERT_GT(calls.size(), calls_of_first) << what;
        EXPECT_FALSE(calls[calls_of_first].queue_dirty)
            << what << ": the error queue was left filled for the next request";

        const ProcessResult end = bridge.finish();
        EXPECT_EQ(end.err, "") << what;
        EXPECT_EQ(end.exit_status, 0) << what;
        std::filesystem::remove(log_);
        if (HasFailure()) return;
    }
    RecordProperty("calls", static_cast<int>(clean_calls.size()));
    RecordProperty("faults", static_cast<int>(swept));
    // Together the parts fail every call that can fail, in each of its ways.
    EXPECT_GT(swept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, LibcryptoFaultSweep, ::testing::ValuesIn(sweep_parts()),
                         [](const auto& info) {
                             return info.param.path.name + "_" +
                                    std::to_string(info.param.part + 1) + "of" +
                                    std::to_string(info.param.path.parts);
                         });

}  // namespace
}  // namespace vornalt::test
