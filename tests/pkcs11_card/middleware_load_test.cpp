#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "platform/environment.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/return_value_texts.hpp"

namespace vornalt {
namespace {

using test::call_failed_text;
using test::FakeModule;

constexpr std::string_view NO_MIDDLEWARE_MESSAGE =
    "the Belgian eID middleware (beidpkcs11) was not found \xE2\x80\x94 install the eID software, "
    "or set VORNALT_BEID_LIB";

bool any_candidate_installed() {
    for (const auto& path : middleware_candidates()) {
        if (platform::path_exists(path)) return true;
    }
    return false;
}

// A scratch folder for files the bridge is pointed at.
class ScratchFolder {
public:
    ScratchFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("vornalt-load-test-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        ::unsetenv("VORNALT_BEID_LIB");
    }
    std::string file(const std::string& name, std::string_view content) const {
        const auto path = (path_ / name).string();
        std::ofstream(path) << content;
        return path;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(LocateMiddleware, UnusableOverrideIsPassedOverSilently) {
    if (any_candidate_installed()) GTEST_SKIP() << "a middleware is installed on this machine";
    ScratchFolder scratch;
    const std::vector<std::optional<std::string>> overrides = {
        std::nullopt, "", scratch.path() + "/nothing-here.so", "\xff\xfe-not-text"};
    for (const auto& value : overrides) {
        if (value) {
            ::setenv("VORNALT_BEID_LIB", value->c_str(), 1);
        } else {
            ::unsetenv("VORNALT_BEID_LIB");
        }
        const auto located = locate_middleware();
        ASSERT_FALSE(located) << value.value_or("(unset)");
        EXPECT_EQ(located.error(),
                  (BridgeError{code::no_middleware, std::string(NO_MIDDLEWARE_MESSAGE)}));
    }
}

TEST(LocateMiddleware, CandidatesInSearchOrder) {
    std::vector<std::string> expected;
    if (const auto multiarch = platform::multiarch_library_directory()) {
        expected.push_back(*multiarch + "/libbeidpkcs11.so.0");
    }
    expected.insert(expected.end(), {"/usr/lib64/libbeidpkcs11.so.0", "/usr/lib/libbeidpkcs11.so.0",
                                     "/usr/local/lib/libbeidpkcs11.so.0"});
    EXPECT_EQ(middleware_candidates(), expected);
}

TEST(LocateMiddleware, ExistingOverrideIsTakenAsGivenEvenADirectory) {
    ScratchFolder scratch;
    for (const std::string& path : {scratch.path(), scratch.file("not-a-library.txt", "hello\n")}) {
        ::setenv("VORNALT_BEID_LIB", path.c_str(), 1);
        EXPECT_EQ(locate_middleware(), path);
    }
}

TEST(LoadMiddleware, PathsThatAreNoLibraryFailAsLoaderErrorsNamingThePath) {
    ScratchFolder scratch;
    for (const std::string& path : {scratch.path(), scratch.file("not-a-library.txt", "hello\n"),
                                    scratch.path() + "/missing.so"}) {
        const auto card = Pkcs11Card::load(path);
        ASSERT_FALSE(card) << path;
        EXPECT_EQ(card.error().code, code::middleware_load);
        const std::string head = "failed to load " + path + ": libloading error (";
        EXPECT_TRUE(card.error().message.starts_with(head)) << card.error().message;
        EXPECT_TRUE(card.error().message.ends_with(")")) << card.error().message;
    }
}

TEST(LoadMiddleware, LibraryWithoutTheEntryPointIsRefused) {
    const auto card = Pkcs11Card::load(FAKE_PKCS11_NO_ENTRY_PATH);
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(),
              (BridgeError{code::middleware_load, std::string("failed to load ") +
                                                      FAKE_PKCS11_NO_ENTRY_PATH +
                                                      ": Calling a NULL function pointer"}));
}

TEST(LoadMiddleware, FunctionListFailuresAreLoadErrorsAndInitialiseNothing) {
    struct Case {
        std::string scenario;
        std::string loader_text;
    };
    const std::vector<Case> cases = {
        {"rv C_GetFunctionList 0x6\n", call_failed_text("GetFunctionList", "CKR_FUNCTION_FAILED")},
        // Success without a list is as broken as a failure.
        {"null_list\n", call_failed_text("GetFunctionList", "CKR_GENERAL_ERROR")},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto card = fake.load();
        ASSERT_FALSE(card) << c.scenario;
        EXPECT_EQ(card.error(), (BridgeError{code::middleware_load, std::string("failed to load ") +
                                                                        FAKE_PKCS11_PATH + ": " +
                                                                        c.loader_text}));
        EXPECT_EQ(fake.functions(), std::vector<std::string>{"C_GetFunctionList"}) << c.scenario;
    }
}

TEST(LoadMiddleware, InitialisesWithOsLockingAndFinalisesWhenTheCardGoes) {
    FakeModule fake("slot 1 empty Reader\n");
    {
        const auto card = fake.load();
        ASSERT_TRUE(card) << card.error().message;
        EXPECT_FALSE(fake.called("C_Finalize"));
    }
    const auto log = fake.calls();
    ASSERT_EQ(fake.functions(),
              (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_Finalize"}));
    EXPECT_EQ(log[1].args.at("flags"), "2");
    EXPECT_EQ(log[1].args.at("mutex_callbacks"), "null");
    EXPECT_EQ(log[1].args.at("reserved"), "null");
    EXPECT_EQ(log[2].args.at("reserved"), "null");
}

TEST(LoadMiddleware, FailedInitialiseIsReportedAndStillFinalised) {
    struct Case {
        std::string scenario;
        std::string error_text;
    };
    const std::vector<Case> cases = {
        {"rv C_Initialize 0x191\n",
         call_failed_text("Initialize", "CKR_CRYPTOKI_ALREADY_INITIALIZED")},
        {"rv C_Initialize 0x6\n", call_failed_text("Initialize", "CKR_FUNCTION_FAILED")},
        {"null C_Initialize\n", "Calling a NULL function pointer"},
    };
    for (const Case& c : cases) {
        FakeModule fake(c.scenario);
        const auto card = fake.load();
        ASSERT_FALSE(card) << c.scenario;
        EXPECT_EQ(card.error(), (BridgeError{code::middleware_init,
                                             "PKCS#11 C_Initialize failed: " + c.error_text}));
        EXPECT_TRUE(fake.released_cleanly()) << c.scenario;
    }
}

TEST(LoadMiddleware, MissingFinalizeEntryIsNotCalled) {
    FakeModule fake("null C_Finalize\n");
    ASSERT_TRUE(fake.load());
    EXPECT_EQ(fake.functions(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize"}));
}

}  // namespace
}  // namespace vornalt
