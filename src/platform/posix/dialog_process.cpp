#include "platform/dialog_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/posix/system_error.hpp"

extern char** environ;

namespace vornalt::platform {

namespace {

// The bridge's environment with VN_TITLE and VN_BODY set (replacing any inherited ones).
std::vector<std::string> dialog_environment(const std::string& title, const std::string& body) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("VN_TITLE=") || text.starts_with("VN_BODY=")) continue;
        env.emplace_back(text);
    }
    env.push_back("VN_TITLE=" + title);
    env.push_back("VN_BODY=" + body);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// zenity's exit status for the answers a user can give: OK, then Cancel or closing
// the window (both 1), then a time-out (5; none is asked for). Any other status is
// zenity failing on its own (its error code is 255).
constexpr int ZENITY_OK = 0;
constexpr int ZENITY_CANCEL = 1;
constexpr int ZENITY_TIMEOUT = 5;

std::expected<DialogAnswer, std::string> answer_of(int status) {
    if (WIFSIGNALED(status)) {
        return std::unexpected("zenity was ended by signal " + std::to_string(WTERMSIG(status)));
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (exit_status) {
        case ZENITY_OK:
            return DialogAnswer::confirmed;
        case ZENITY_CANCEL:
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

// zenity, found on PATH and started without a shell. Its stdin and stdout are
// /dev/null so nothing it prints can reach the response stream.
std::expected<DialogAnswer, std::string> run_confirmation_dialog(const std::string& title,
                                                                 const std::string& body,
                                                                 const std::string& cancel_label) {
    if (auto missing = dialog_display_missing()) return std::unexpected(std::move(*missing));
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
    std::vector<std::string> env = dialog_environment(title, body);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    SpawnFileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    if (const int error =
            posix_spawnp(&child, "zenity", actions.get(), nullptr, argv.data(), envp.data());
        error != 0) {
        return std::unexpected(os_error_text(error));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    return answer_of(status);
}

}  // namespace vornalt::platform
