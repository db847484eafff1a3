#pragma once
// Drives the fake PKCS#11 module: writes its scenario, points the bridge at it, and
// reads back the calls it logged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkcs11_card/pkcs11_card.hpp"

namespace vornalt::test {

struct LoggedCall {
    std::string function;                     // e.g. "C_OpenSession"
    std::map<std::string, std::string> args;  // name=value pairs of the log line
    unsigned long result = 0;                 // the return value
    std::string line;                         // the whole line, for failure messages
};

// One test's fake middleware. While it lives, VORNALT_BEID_LIB names the fake module
// and the module reads this scenario and writes this log (see fake_pkcs11.cpp).
class FakeModule {
public:
    explicit FakeModule(std::string_view scenario);
    ~FakeModule();
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

    // locate_middleware() then Pkcs11Card::load(), as the request handler does.
    Result<Pkcs11Card> load() const;

    std::vector<LoggedCall> calls() const;
    std::vector<std::string> functions() const;  // just the names, in order
    std::vector<LoggedCall> calls_of(std::string_view function) const;
    bool called(std::string_view function) const;

    // Every opened session closed, C_Finalize called once and nothing called after it.
    ::testing::AssertionResult released_cleanly() const;

    void forget_calls() const;  // empties the log
    // Replaces the scenario; a bridge process picks it up at its next load.
    void rewrite_scenario(std::string_view scenario) const;

private:
    std::string directory_;
    std::string scenario_path_;
    std::string log_path_;
};

// Loads the fake as the request handler does and runs `operation` on the card. The
// card is dropped before this returns, so the log is complete by then. A failed load
// comes back as the result.
template <class Operation>
auto run_on_card(const FakeModule& fake, Operation operation)
    -> decltype(operation(std::declval<const Pkcs11Card&>())) {
    auto card = fake.load();
    if (!card) return std::unexpected(card.error());
    return operation(*card);
}

}  // namespace vornalt::test
