// The Linux confirmation dialog, with a stand-in zenity alone on PATH that records how
// it was started and answers with a chosen exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "recovery/confirm.hpp"
#include "support/dialog_stand_in.hpp"
#include "support/locale_variables.hpp"

namespace vornalt {
namespace {

const std::string ZENITY_FAILED =
    "could not show the confirmation: zenity failed with exit status ";

class ConfirmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("PATH", dialog_.directory().c_str(), 1);
        ::setenv("DISPLAY", ":0", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    test::DialogStandIn dialog_;
    test::LocaleVariables english_;  // the button labels follow the locale
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ConfirmDialog, StartsZenityWithTheTextsAndReadsItsAnswer) {
    const std::string title = "Vornalt: Start recovery";
    const std::string body = "Start recovering --text=x\n\nPairing code: AB\u00e9 èêëïüöß’";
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
}

// zenity's buttons are labelled by the bridge, in the language of the texts; OK is
// the same word in all four.
TEST_F(ConfirmDialog, CancelButtonSpeaksTheDesktopsLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"nl_BE.UTF-8", "--cancel-label=Annuleren"},
        {"fr_BE.UTF-8", "--cancel-label=Annuler"},
        {"de_BE.UTF-8", "--cancel-label=Abbrechen"},
        {"pt_BR.UTF-8", "--cancel-label=Cancel"},
    };
    for (const auto& [lang, label] : cases) {
        ::setenv("LANG", lang, 1);
        ASSERT_EQ(confirm_with_dialog("title", "body"), Result<bool>(true)) << lang;
        const auto args = dialog_.args();
        EXPECT_NE(std::find(args.begin(), args.end(), label), args.end()) << lang;
        EXPECT_NE(std::find(args.begin(), args.end(), "--ok-label=OK"), args.end()) << lang;
    }
}

// Cancel and closing the window (1) and a time-out (5) are the user's answer; any
// other status is zenity failing, and the user was never asked.
TEST_F(ConfirmDialog, ExitStatusIsAnAnswerOnlyWhenTheUserGaveOne) {
    const std::map<int, Result<bool>> cases = {
        {1, false},
        {5, false},
        {2, std::unexpected(BridgeError{"no-confirm-dialog", ZENITY_FAILED + "2"})},
        {255, std::unexpected(BridgeError{"no-confirm-dialog", ZENITY_FAILED + "255"})},
    };
    for (const auto& [status, expected] : cases) {
        dialog_.answer_with(status);
        EXPECT_EQ(confirm_with_dialog("title", "body"), expected) << status;
    }
    dialog_.end_by_signal();
    EXPECT_EQ(confirm_with_dialog("title", "body"),
              Result<bool>(std::unexpected(
                  BridgeError{"no-confirm-dialog",
                              "could not show the confirmation: zenity was ended by signal 15"})));
}

TEST_F(ConfirmDialog, WithoutADisplayNothingIsStarted) {
    const Result<bool> no_display = std::unexpected(
        BridgeError{"no-confirm-dialog",
                    "could not show the confirmation: no graphical display (neither DISPLAY nor "
                    "WAYLAND_DISPLAY is set)"});
    ::unsetenv("DISPLAY");
    EXPECT_EQ(confirm_with_dialog("title", "body"), no_display);
    ::setenv("DISPLAY", "", 1);
    EXPECT_EQ(confirm_with_dialog("title", "body"), no_display);
    EXPECT_FALSE(dialog_.shown());

    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(confirm_with_dialog("title", "body"), Result<bool>(true));
    EXPECT_TRUE(dialog_.shown());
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

// An empty entry, "." or any relative folder of PATH means the working directory,
// where whoever can leave a file would answer for the user.
TEST_F(ConfirmDialog, TheWorkingDirectoryIsNeverSearched) {
    struct BackTo {
        std::filesystem::path folder;
        ~BackTo() {
            std::error_code ignored;
            std::filesystem::current_path(folder, ignored);
        }
    } back{std::filesystem::current_path()};
    std::filesystem::current_path(dialog_.directory());
    const std::string folder_name = dialog_.directory().filename().string();
    for (const std::string& path : std::vector<std::string>{
             "/nonexistent-folder:", ":/nonexistent-folder",
             "/nonexistent-folder::/nonexistent-too", ".", "./", "../" + folder_name}) {
        ::setenv("PATH", path.c_str(), 1);
        const auto result = confirm_with_dialog("title", "body");
        ASSERT_FALSE(result) << path << " confirmed: " << *result;
        EXPECT_EQ(result.error().code, "no-confirm-dialog") << path;
    }
    EXPECT_FALSE(dialog_.shown());

    ::setenv("PATH", ("/nonexistent-folder::" + dialog_.directory().string()).c_str(), 1);
    EXPECT_EQ(confirm_with_dialog("title", "body"), Result<bool>(true));
}

// Whatever the bridge holds open (a middleware's descriptors, a test's), the dialog
// gets its three standard descriptors and nothing else.
TEST_F(ConfirmDialog, TheDialogInheritsOnlyTheStandardDescriptors) {
    const int held = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(held, 3);
    EXPECT_EQ(confirm_with_dialog("title", "body"), Result<bool>(true));
    ::close(held);
    EXPECT_EQ(dialog_.inherited_descriptors(), (std::vector<int>{0, 1, 2}));
}

// zenity exits 1, as for Cancel, when GTK cannot open the display; what it says on
// standard error tells the two apart.
TEST_F(ConfirmDialog, ADisplayThatCannotBeOpenedIsNoDialog) {
    struct Case {
        std::string name;
        std::string error_output;
        Result<bool> expected;
    };
    const auto no_dialog = [](const std::string& reason) {
        return Result<bool>(std::unexpected(
            BridgeError{"no-confirm-dialog", "could not show the confirmation: " + reason}));
    };
    const std::vector<Case> cases = {
        // What Debian 12's zenity (GTK 3.24) prints with DISPLAY=:99 and no X server.
        {"GTK on X", "\n(zenity:4242): Gtk-WARNING **: 05:02:38.203: cannot open display: :99\n",
         no_dialog("cannot open display: :99")},
        {"GTK on Wayland, no display name",
         "\n(zenity:4242): Gtk-WARNING **: 05:02:38.250: cannot open display: \n",
         no_dialog("cannot open display:")},
        {"broadway first, then the display",
         "Unable to init server: Could not connect: Connection refused\n"
         "(zenity:7): Gtk-WARNING **: 10:00:00.000: Cannot open display: \x01:1\n",
         no_dialog("Cannot open display: ?:1")},
        {"Cancel with GTK chatter", "Gtk-Message: GtkDialog mapped without a transient parent.\n",
         false},
        {"Cancel, nothing said", "", false},
        // Far more than a pipe holds: read to the end, only the start kept.
        {"Cancel after a flood", std::string(300000, 'x') + "\ncannot open display: :1\n", false},
    };
    for (const Case& c : cases) {
        dialog_.write_to_stderr(c.error_output);
        dialog_.answer_with(1);
        EXPECT_EQ(confirm_with_dialog("title", "body"), c.expected) << c.name;
    }
    // OK is OK, whatever GTK said.
    dialog_.write_to_stderr("cannot open display: :99\n");
    dialog_.answer_with(0);
    EXPECT_EQ(confirm_with_dialog("title", "body"), Result<bool>(true));
}

// Another program destroying the window (XDestroyWindow) makes zenity exit 0, the status
// of OK; GDK's warning is all that tells it from a confirmation.
TEST_F(ConfirmDialog, AWindowDestroyedFromOutsideIsNoDialogNotAConfirmation) {
    // What Debian 12's zenity (GTK 3.24) prints after `xdotool windowclose`.
    const std::string gdk_line =
        "(zenity:25804): Gdk-WARNING **: 09:54:34.616: GdkWindow 0x400008 unexpectedly destroyed";
    dialog_.write_to_stderr("\n" + gdk_line +
                            "\n\n(zenity:25804): GLib-GObject-WARNING **: 09:54:34.616: invalid "
                            "(NULL) pointer instance\n");
    dialog_.answer_with(0);
    EXPECT_EQ(confirm_with_dialog("title", "body"),
              Result<bool>(std::unexpected(BridgeError{
                  "no-confirm-dialog",
                  "could not show the confirmation: the dialog's window was destroyed by another "
                  "program before it was answered; zenity reported: " +
                      gdk_line})));
}

}  // namespace
}  // namespace vornalt
