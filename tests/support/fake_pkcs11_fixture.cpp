#include "support/fake_pkcs11_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornalt::test {

namespace {

std::string fresh_directory() {
    static std::atomic<int> counter = 0;
    const auto path =
        std::filesystem::temp_directory_path() /
        ("vornalt-fake-p11-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    return path.string();
}

LoggedCall parse_line(const std::string& line) {
    LoggedCall call;
    call.line = line;
    std::istringstream words(line);
    words >> call.function;
    std::string word;
    while (words >> word) {
        if (word == "->") {
            words >> word;
            call.result = std::stoul(word, nullptr, 16);
            break;
        }
        const auto equals = word.find('=');
        if (equals != std::string::npos)
            call.args[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return call;
}

}  // namespace

FakeModule::FakeModule(std::string_view scenario)
    : directory_(fresh_directory()),
      scenario_path_(directory_ + "/scenario.txt"),
      log_path_(directory_ + "/calls.log") {
    std::ofstream(scenario_path_) << scenario;
    ::setenv("VORNALT_BEID_LIB", FAKE_PKCS11_PATH, 1);
    ::setenv("FAKE_PKCS11_SCENARIO", scenario_path_.c_str(), 1);
    ::setenv("FAKE_PKCS11_LOG", log_path_.c_str(), 1);
}

FakeModule::~FakeModule() {
    ::unsetenv("VORNALT_BEID_LIB");
    ::unsetenv("FAKE_PKCS11_SCENARIO");
    ::unsetenv("FAKE_PKCS11_LOG");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

Result<Pkcs11Card> FakeModule::load() const {
    auto path = locate_middleware();
    if (!path) return std::unexpected(path.error());
    return Pkcs11Card::load(*path);
}

std::vector<LoggedCall> FakeModule::calls() const {
    std::vector<LoggedCall> calls;
    std::ifstream log(log_path_);
    std::string line;
    while (std::getline(log, line)) calls.push_back(parse_line(line));
    return calls;
}

std::vector<std::string> FakeModule::functions() const {
    std::vector<std::string> names;
    for (const LoggedCall& call : calls()) names.push_back(call.function);
    return names;
}

std::vector<LoggedCall> FakeModule::calls_of(std::string_view function) const {
    std::vector<LoggedCall> matching;
    for (LoggedCall& call : calls()) {
        if (call.function == function) matching.push_back(std::move(call));
    }
    return matching;
}

bool FakeModule::called(std::string_view function) const {
    return !calls_of(function).empty();
}

void FakeModule::rewrite_scenario(std::string_view scenario) const {
    std::ofstream(scenario_path_, std::ios::trunc) << scenario;
}

void FakeModule::forget_calls() const {
    std::ofstream(log_path_, std::ios::trunc);
}

::testing::AssertionResult FakeModule::released_cleanly() const {
    const auto log = calls();
    std::map<std::string, int> open_sessions;
    int finalize_count = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const LoggedCall& call = log[i];
        if (finalize_count > 0) {
            return ::testing::AssertionFailure() << "called after C_Finalize: " << call.line;
        }
        if (call.function == "C_OpenSession" && call.result == 0)
            ++open_sessions[call.args.at("session")];
        if (call.function == "C_CloseSession") --open_sessions[call.args.at("session")];
        if (call.function == "C_Finalize") ++finalize_count;
    }
    for (const auto& [session, balance] : open_sessions) {
        if (balance != 0) {
            return ::testing::AssertionFailure()
                   << "session " << session << " open/close balance " << balance;
        }
    }
    if (finalize_count != 1) {
        return ::testing::AssertionFailure() << "C_Finalize called " << finalize_count << " times";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vornalt::test
