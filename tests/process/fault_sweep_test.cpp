// Every Cryptoki call the bridge makes, in every request type, made to fail with each
// return value the standard lists (and a few vendor ones), or to report an impossible
// length or count. Whatever the middleware does, the request gets one answer with a
// code from the vocabulary, the process serves the next request, every session is
// closed, C_Finalize is called last, the library is unloaded, and a failed login is
// never followed by a logout. One bridge process serves each part of a sweep: the
// middleware is loaded afresh for each request, so the scenario can change between
// requests. A sweep is cut into parts by return value, each part a test of its own that
// CTest can run beside the others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "card/error_codes.hpp"
#include "recovery/origin.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"
#include "support/serving_bridge.hpp"

namespace vornalt::test {
namespace {

namespace fs = std::filesystem;

// A card on which every request succeeds and every call is made at least once: a
// reader without a card beside the one with it, the four evidence files, the
// certificate chain and the Authentication key.
constexpr std::string_view CARD = R"(slot 1 empty Empty Reader
slot 2 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=SIGN_DATA_FILE value=hex:03
object class=data label=CERT_RN_FILE value=hex:04
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=certificate label=Root value=hex:308203
)";
constexpr std::string_view EC_KEY =
    "object class=private_key label=Authentication key_type=number:3 "
    "ec_params=hex:06052b81040022\n"
    "sign hex:8102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40\n";
constexpr std::string_view RSA_KEY =
    "object class=private_key label=Authentication key_type=number:0\n"
    "sign hex:00112233445566778899aabbccddeeff\n";

constexpr std::string_view CHALLENGE =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string recovery_request_fields() {
    return valid_recovery_members(PHONE_KEY_21, SELF_TEST_RECOVERY_ORIGIN);
}

struct Sweep {
    std::string name;
    std::string type;
    std::string fields;  // members after id and type
    std::string scenario;
};

std::vector<Sweep> sweeps() {
    const std::string ec_card = std::string(CARD) + std::string(EC_KEY);
    const std::string sign_fields = R"("challenge":")" + std::string(CHALLENGE) + "\"";
    return {
        {"status", "status", "", ec_card},
        {"readIdentity", "readIdentity", "", ec_card},
        // The card found through its slot's information, as OpenSC leaves it out of the
        // token list: the calls of that path, C_GetTokenInfo among them.
        {"readIdentityUnlisted", "readIdentity", "", ec_card + "listed_after_info 2\n"},
        {"readBundle", "readBundle", "", ec_card},
        {"signChallengeEc", "signChallenge", sign_fields, ec_card},
        {"signChallengeRsa", "signChallenge", sign_fields,
         std::string(CARD) + std::string(RSA_KEY)},
        {"recoveryChallenge", "recoveryChallenge", recovery_request_fields(), ec_card},
    };
}

// Every return value in the project's data file, and values only a vendor would send.
std::vector<std::string> return_values() {
    std::ifstream file(std::string(VORNALT_TESTS_DIR) + "/../data/pkcs11-return-values.tsv");
    std::vector<std::string> values;
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) values.push_back(line.substr(0, line.find('\t')));
    values.insert(values.end(),
                  {"0x80000000", "0x80000001", "0x8000BEEF", "0xFFFFFFFF", "0xFFFFFFFFFFFFFFFF"});
    return values;
}

// Each sweep runs as this many tests, part k trying the return values whose index is k
// modulo PARTS (part 0 also the absurd sizes), each part on the same calls.
constexpr int PARTS = 4;

struct SweepPart {
    Sweep sweep;
    int part;
};

void PrintTo(const SweepPart& part, std::ostream* out) {
    *out << part.sweep.name << " part " << part.part + 1 << " of " << PARTS;
}

std::vector<SweepPart> sweep_parts() {
    std::vector<SweepPart> parts;
    for (const Sweep& sweep : sweeps()) {
        for (int part = 0; part < PARTS; ++part) parts.push_back({sweep, part});
    }
    return parts;
}

// Calls whose sizes the fake can make absurd (see the fake module's "absurd" directive).
const std::set<std::string> SIZE_REPORTING = {"C_GetSlotList", "C_GetAttributeValue", "C_Sign",
                                              "C_FindObjects"};

std::string session_of(const LoggedCall& call) {
    const auto found = call.args.find("session");
    return found == call.args.end() ? "" : found->second;
}

// What went wrong in one request's call log, or nothing.
std::string release_problems(const std::vector<LoggedCall>& log) {
    if (log.empty() || log.front().function != "C_GetFunctionList") return "no C_GetFunctionList";
    if (log.front().result != 0 || log.size() == 1) {
        return log.size() == 1 ? "" : "calls after a failed C_GetFunctionList";
    }
    std::set<std::string> open, closed, logged_in, failed_logins;
    for (std::size_t i = 1; i < log.size(); ++i) {
        const LoggedCall& call = log[i];
        const std::string session = session_of(call);
        if (call.function == "C_Finalize") {
            if (i + 1 != log.size()) return "a call after C_Finalize: " + log[i + 1].line;
            for (const std::string& handle : open) {
                if (!closed.contains(handle)) return "session " + handle + " never closed";
            }
            return "";
        }
        // A scripted success hands out no handle, so there is no session to close.
        if (call.function == "C_OpenSession" && !session.empty()) open.insert(session);
        if (call.function != "C_CloseSession" && closed.contains(session)) {
            return "a call on a closed session: " + call.line;
        }
        if (call.function == "C_CloseSession") closed.insert(session);
        if (call.function == "C_Login") {
            (call.result == 0 ? logged_in : failed_logins).insert(session);
        }
        if (call.function == "C_Logout" && !logged_in.contains(session)) {
            return failed_logins.contains(session) ? "logout after a failed login"
                                                   : "logout without a login";
        }
    }
    return "C_Finalize never called";
}

// The confirmation dialog answered yes at once: zenity is /bin/true. A recording
// stand-in (DialogStandIn) would start three processes for every request of the sweep.
class InstantConfirmation {
public:
    InstantConfirmation()
        : dir_(fs::temp_directory_path() / ("instant-yes-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);  // left by an earlier process of the same id
        fs::create_directories(dir_);
        fs::create_symlink("/bin/true", dir_ / "zenity");
    }
    ~InstantConfirmation() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    InstantConfirmation(const InstantConfirmation&) = delete;
    InstantConfirmation& operator=(const InstantConfirmation&) = delete;

    void add_to(std::map<std::string, std::optional<std::string>>& env) const {
        const char* path = std::getenv("PATH");
        env["PATH"] = dir_.string() + ":" + (path != nullptr ? path : "");
        env["DISPLAY"] = ":0";  // nothing connects to it
    }

private:
    fs::path dir_;
};

bool module_mapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(FAKE_PKCS11_PATH) != std::string::npos) return true;
    }
    return false;
}

class FaultSweep : public ::testing::TestWithParam<SweepPart> {
protected:
    FaultSweep() : fake_("") {}

    ProcessOptions bridge_options() const {
        ProcessOptions options;
        dialog_.add_to(options.env);
        options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
        return options;
    }

    std::string request(const std::string& id) const {
        const Sweep& sweep = GetParam().sweep;
        std::string payload = R"({"id":")" + id + R"(","type":")" + sweep.type + "\"";
        if (!sweep.fields.empty()) payload += "," + sweep.fields;
        return payload + "}";
    }

    // One request under `scenario`: checks the answer and the call log, and gives
    // back the answer (null when there was none).
    nlohmann::json run(ServingBridge& bridge, const std::string& scenario,
                       const std::string& what) {
        const std::string id = "q" + std::to_string(++requests_);
        fake_.rewrite_scenario(scenario);
        fake_.forget_calls();
        const auto answer = bridge.ask(request(id));
        if (!answer) {
            ADD_FAILURE() << what << ": no answer; the process is gone";
            return nullptr;
        }
        auto json = nlohmann::json::parse(*answer, nullptr, false);
        const bool well_formed = json.is_object() && json.value("id", "") == id &&
                                 json.contains("ok") && json["ok"].is_boolean();
        EXPECT_TRUE(well_formed) << what << ": " << *answer;
        if (well_formed && !json["ok"]) {
            const std::string code = json.value("code", "");
            EXPECT_NE(std::ranges::find(code::all, code), code::all.end())
                << what << ": code outside the vocabulary: " << *answer;
        }
        EXPECT_EQ(release_problems(fake_.calls()), "") << what;
        EXPECT_FALSE(module_mapped(bridge.pid())) << what << ": the middleware is still loaded";
        return json;
    }

    FakeModule fake_;
    InstantConfirmation dialog_;
    int requests_ = 0;
};

TEST_P(FaultSweep, EveryCallFailingInEveryWayIsAnsweredAndCleanedUp) {
    const Sweep& sweep = GetParam().sweep;
    const int part = GetParam().part;
    ServingBridge bridge(bridge_options());

    const auto baseline = run(bridge, sweep.scenario, "without faults");
    ASSERT_EQ(baseline.value("ok", false), true) << baseline.dump();
    std::vector<std::pair<std::string, int>> calls;  // function and its ordinal
    std::map<std::string, int> seen;
    for (const LoggedCall& call : fake_.calls()) {
        calls.emplace_back(call.function, ++seen[call.function]);
    }

    std::vector<std::string> values;
    const auto all_values = return_values();
    for (std::size_t i = static_cast<std::size_t>(part); i < all_values.size(); i += PARTS) {
        values.push_back(all_values[i]);
    }
    for (const auto& [function, ordinal] : calls) {
        const std::string selector = function + "#" + std::to_string(ordinal);
        for (const std::string& value : values) {
            const std::string what = selector + " returning " + value;
            if (run(bridge, sweep.scenario + "rv " + selector + " " + value + "\n", what)
                    .is_null()) {
                return;
            }
        }
        if (part == 0 && SIZE_REPORTING.contains(function)) {
            const std::string what = selector + " reporting an absurd size";
            if (run(bridge, sweep.scenario + "absurd " + selector + "\n", what).is_null()) return;
        }
    }

    RecordProperty("requests", requests_);
    const ProcessResult end = bridge.finish();
    EXPECT_EQ(end.out, "") << "output after the last answer";
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.exit_status, 0);
}

// A middleware that prints on standard output must not reach the browser: the
// response stream stays frames only.
TEST(ChattyMiddleware, PrintsNeverReachTheResponseStream) {
    FakeModule fake(std::string(CARD) + std::string(EC_KEY) + "chatter debug: called\n");
    const ProcessResult result = run_bridge(
        frame(R"({"id":"a","type":"status"})") + frame(R"({"id":"b","type":"readIdentity"})"),
        ProcessOptions{{}, {{"VORNALT_BRIDGE_MOCK", std::nullopt}}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 2u) << result.out;
    EXPECT_TRUE(frames[0].starts_with(R"({"id":"a","ok":true,)")) << frames[0];
    EXPECT_TRUE(frames[1].starts_with(R"({"id":"b","ok":true,)")) << frames[1];
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultSweep, ::testing::ValuesIn(sweep_parts()),
                         [](const auto& info) {
                             return info.param.sweep.name + "_" +
                                    std::to_string(info.param.part + 1) + "of" +
                                    std::to_string(PARTS);
                         });

}  // namespace
}  // namespace vornalt::test
