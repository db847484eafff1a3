// The Linux confirmation dialog, with a stand-in zenity on PATH that records how
// it was started and answers with a chosen exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recovery/confirm.hpp"

namespace vornalt {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfirmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zenity-standin-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const fs::path script = dir_ / "zenity";
        // PATH holds only this folder, so the script names its tools in full.
        const std::string d = dir_.string();
        std::ofstream(script)
            << "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                   d +
                   "/args\n"
                   "printf '%s' \"$VN_TITLE\" > " +
                   d +
                   "/title\n"
                   "printf '%s' \"$VN_BODY\" > " +
                   d +
                   "/body\n"
                   "in=$(/usr/bin/readlink /proc/$$/fd/0); printf '%s\\n' \"$in\" > " +
                   d +
                   "/stdin\n"
                   "out=$(/usr/bin/readlink /proc/$$/fd/1); printf '%s\\n' \"$out\" > " +
                   d +
                   "/stdout\n"
                   "echo printed-to-stdout\n"
                   "read answer < " +
                   d +
                   "/answer\n"
                   "exit $answer\n";
        fs::permissions(script, fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void answer_with(int code) { std::ofstream(dir_ / "answer") << code; }

    fs::path dir_;
    std::string saved_path_;
};

TEST_F(ConfirmDialog, StartsZenityWithTheTextsAndReadsItsExitCode) {
    const std::string title = "Vornalt: Start recovery";
    const std::string body = "Start recovering --text=x\n\nPairing code: AB\u00e9";
    answer_with(0);
    EXPECT_EQ(confirm_with_dialog(title, body), Result<bool>(true));

    std::vector<std::string> args;
    std::istringstream recorded(read_file(dir_ / "args"));
    for (std::string arg; std::getline(recorded, arg, '\0');) args.push_back(arg);
    EXPECT_EQ(args,
              (std::vector<std::string>{
                  "--question", "--no-markup", "--default-cancel", "--icon-name=dialog-warning",
                  "--ok-label=OK", "--cancel-label=Cancel", "--title=" + title, "--text=" + body}));
    EXPECT_EQ(read_file(dir_ / "title"), title);
    EXPECT_EQ(read_file(dir_ / "body"), body);
    EXPECT_EQ(read_file(dir_ / "stdin"), "/dev/null\n");
    EXPECT_EQ(read_file(dir_ / "stdout"), "/dev/null\n");

    for (int declined : {1, 5, 255}) {
        answer_with(declined);
        EXPECT_EQ(confirm_with_dialog(title, body), Result<bool>(false)) << declined;
    }
}

TEST_F(ConfirmDialog, UnsafeTextStartsNothing) {
    answer_with(0);
    for (const std::string& unsafe : {std::string("it's"), std::string("$HOME")}) {
        EXPECT_EQ(confirm_with_dialog("title", unsafe),
                  Result<bool>(std::unexpected(
                      BridgeError{"internal", "dialog text failed its safety check"})));
        EXPECT_EQ(confirm_with_dialog(unsafe, "body").error().message,
                  "dialog text failed its safety check");
    }
    EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(ConfirmDialog, MissingProgramIsNoConfirmDialog) {
    fs::remove(dir_ / "zenity");
    auto result = confirm_with_dialog("title", "body");
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        (BridgeError{"no-confirm-dialog",
                     "could not show the confirmation: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace vornalt
