// The Linux confirmation dialog, with a stand-in zenity alone on PATH that records how
// it was started and answers with a chosen exit code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recovery/confirm.hpp"
#include "support/dialog_stand_in.hpp"

namespace vornalt {
namespace {

class ConfirmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", dialog_.directory().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    test::DialogStandIn dialog_;
    std::string saved_path_;
};

TEST_F(ConfirmDialog, StartsZenityWithTheTextsAndReadsItsExitCode) {
    const std::string title = "Vornalt: Start recovery";
    const std::string body = "Start recovering --text=x\n\nPairing code: AB\u00e9";
    dialog_.answer_with(0);
    EXPECT_EQ(confirm_with_dialog(title, body), Result<bool>(true));

    EXPECT_EQ(dialog_.args(),
              (std::vector<std::string>{
                  "--question", "--no-markup", "--default-cancel", "--icon-name=dialog-warning",
                  "--ok-label=OK", "--cancel-label=Cancel", "--title=" + title, "--text=" + body}));
    EXPECT_EQ(dialog_.title(), title);
    EXPECT_EQ(dialog_.body(), body);
    EXPECT_EQ(dialog_.stdin_target(), "/dev/null");
    EXPECT_EQ(dialog_.stdout_target(), "/dev/null");

    for (int declined : {1, 5, 255}) {
        dialog_.answer_with(declined);
        EXPECT_EQ(confirm_with_dialog(title, body), Result<bool>(false)) << declined;
    }
}

TEST_F(ConfirmDialog, UnsafeTextStartsNothing) {
    for (const std::string& unsafe : {std::string("it's"), std::string("$HOME")}) {
        EXPECT_EQ(confirm_with_dialog("title", unsafe),
                  Result<bool>(std::unexpected(
                      BridgeError{"internal", "dialog text failed its safety check"})));
        EXPECT_EQ(confirm_with_dialog(unsafe, "body").error().message,
                  "dialog text failed its safety check");
    }
    EXPECT_FALSE(dialog_.shown());
}

TEST_F(ConfirmDialog, MissingProgramIsNoConfirmDialog) {
    dialog_.remove_program();
    auto result = confirm_with_dialog("title", "body");
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        (BridgeError{"no-confirm-dialog",
                     "could not show the confirmation: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace vornalt
