#include "platform/dialog_process.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dialog_locale.hpp"
#include "platform/environment.hpp"
#include "platform/posix/bound_child.hpp"
#include "platform/posix/program_search.hpp"
#include "platform/posix/system_error.hpp"
#include "platform/user_language.hpp"

extern char** environ;

namespace vornalt::platform {

namespace {

std::string_view language_code(Language language) {
    switch (language) {
        case Language::dutch:
            return "nl";
        case Language::french:
            return "fr";
        case Language::german:
            return "de";
        case Language::english:
            break;
    }
    return "en";
}

// The bridge's environment with VN_TITLE and VN_BODY set (replacing any inherited ones).
// When the user's locale cannot carry the texts, LC_ALL names a UTF-8 one that exists,
// and LANGUAGE keeps GTK's own words in the language the texts were chosen in.
std::vector<std::string> dialog_environment(const std::string& title, const std::string& body) {
    const std::optional<std::string> runs_in = dialog_locale().runs_in;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("VN_TITLE=") || text.starts_with("VN_BODY=")) continue;
        if (runs_in && (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE="))) continue;
        env.emplace_back(text);
    }
    if (runs_in) {
        env.push_back("LC_ALL=" + *runs_in);
        env.push_back("LANGUAGE=" + std::string(language_code(user_language().language)));
    }
    env.push_back("VN_TITLE=" + title);
    env.push_back("VN_BODY=" + body);
    return env;
}

// zenity's exit status for the answers a user can give: OK, then Cancel or closing
// the window (both 1), then a time-out (5; none is asked for). Any other status is
// zenity failing on its own (its error code is 255).
constexpr int ZENITY_OK = 0;
constexpr int ZENITY_CANCEL = 1;
constexpr int ZENITY_TIMEOUT = 5;

// What GTK writes when zenity cannot open a window, as "(zenity:PID): Gtk-WARNING **:
// TIME: cannot open display: :99" from gtk_init before it exits with status 1, the
// status of Cancel. Matched without regard to case, the first sign found winning.
constexpr std::array<std::string_view, 5> NO_WINDOW_SIGNS = {
    "cannot open display", "could not open display", "failed to open display",
    "initialize gtk",      "unable to init server",
};

// What GDK writes when another program destroys the dialog's window (XDestroyWindow,
// as `xdotool windowclose` does): "(zenity:PID): Gdk-WARNING **: TIME: GdkWindow 0x400008
// unexpectedly destroyed". zenity then exits with status 0, the status of OK, although
// nobody answered.
constexpr std::array<std::string_view, 1> WINDOW_DESTROYED_SIGNS = {"unexpectedly destroyed"};

// The line of zenity's standard error that holds the first of `signs` found (without
// regard to case), from the line's first letter to its end, in printable ASCII; or
// nothing.
template <std::size_t N>
std::optional<std::string> reason_in(std::string_view error_output,
                                     const std::array<std::string_view, N>& signs, bool from_sign) {
    constexpr std::size_t MAX_REASON = 200;
    std::string lower(error_output);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view sign : signs) {
        const std::size_t found = lower.find(sign);
        if (found == std::string::npos) continue;
        std::size_t at = found;
        if (!from_sign) {
            const std::size_t line_start = error_output.rfind('\n', found);
            at = line_start == std::string_view::npos ? 0 : line_start + 1;
        }
        const std::size_t line_end = error_output.find('\n', at);
        std::string reason(error_output.substr(
            at, std::min(MAX_REASON, line_end == std::string_view::npos ? std::string_view::npos
                                                                        : line_end - at)));
        std::ranges::replace_if(
            reason, [](unsigned char c) { return c < 0x20 || c > 0x7e; }, '?');
        while (!reason.empty() && reason.back() == ' ') reason.pop_back();
        return reason;
    }
    return std::nullopt;
}

// Why zenity could not open a window: from the sign to the end of its line.
std::optional<std::string> no_window_reason(std::string_view error_output) {
    return reason_in(error_output, NO_WINDOW_SIGNS, true);
}

// Why the window went away without an answer: GDK's whole line, naming the window.
std::optional<std::string> window_destroyed_reason(std::string_view error_output) {
    return reason_in(error_output, WINDOW_DESTROYED_SIGNS, false);
}

std::expected<DialogAnswer, std::string> answer_of(const ChildEnd& end) {
    const int status = end.status;
    if (WIFSIGNALED(status)) {
        return std::unexpected("zenity was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (exit_status) {
        case ZENITY_OK:
            if (auto reason = window_destroyed_reason(end.error_output)) {
                return std::unexpected(
                    "the dialog's window was destroyed by another program before it was "
                    "answered; zenity reported: " +
                    std::move(*reason));
            }
            return DialogAnswer::confirmed;
        case ZENITY_CANCEL:
            if (auto reason = no_window_reason(end.error_output)) {
                return std::unexpected(std::move(*reason));
            }
            return DialogAnswer::declined;
        case ZENITY_TIMEOUT:
            return DialogAnswer::declined;
        default:
            return std::unexpected("zenity failed with exit status " + std::to_string(exit_status));
    }
}

bool variable_set(const char* name) {
    const auto value = get_env(name);
    return value && !value->empty();
}

}  // namespace

// Without either variable zenity cannot open a window, and GTK then exits with
// status 1, which would read as the user declining a dialog they never saw.
std::optional<std::string> dialog_display_missing() {
    if (variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY")) return std::nullopt;
    return "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

// zenity, found in PATH's absolute folders only (never the working directory) and
// started without a shell. Its stdin and stdout are /dev/null so nothing it prints can
// reach the response stream; its stderr is read to tell a window that could not open
// from Cancel.
std::expected<DialogAnswer, std::string> run_confirmation_dialog(const std::string& title,
                                                                 const std::string& body,
                                                                 const std::string& cancel_label) {
    if (auto missing = dialog_display_missing()) return std::unexpected(std::move(*missing));
    const auto program = find_program("zenity");
    if (!program) return std::unexpected(os_error_text(ENOENT));
    std::vector<std::string> args = {
        "zenity",
        "--question",
        "--no-markup",
        "--default-cancel",
        "--icon-name=dialog-warning",
        "--ok-label=OK",
        "--cancel-label=" + cancel_label,
        "--title=" + title,
        "--text=" + body,
    };
    auto end = run_bound_child(*program, std::move(args), dialog_environment(title, body));
    if (!end) return std::unexpected(std::move(end.error()));
    return answer_of(*end);
}

}  // namespace vornalt::platform
