#pragma once
// A stand-in zenity in a folder of its own: it records how it was started (arguments,
// VN_TITLE, VN_BODY, where its stdin and stdout point) and exits with a chosen code.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vornalt::test {

class DialogStandIn {
public:
    explicit DialogStandIn(int answer = 0);
    ~DialogStandIn();
    DialogStandIn(const DialogStandIn&) = delete;
    DialogStandIn& operator=(const DialogStandIn&) = delete;

    void answer_with(int code) const;
    void end_by_signal() const;                           // SIGTERM instead of an answer
    void remove_program() const;                          // as if zenity were not installed
    void write_to_stderr(const std::string& text) const;  // before answering
    // Waits, as a dialog left open, until release(); then answers 0.
    void wait_until_released() const;
    void release() const;

    const std::filesystem::path& directory() const { return dir_; }
    // The folder in front of this process's PATH, for a child's environment.
    std::string path_variable() const;
    // PATH as above and a display name, without which the bridge starts no dialog;
    // the locale variables are unset, so the dialog speaks English.
    void add_to(std::map<std::string, std::optional<std::string>>& env) const;
    std::map<std::string, std::optional<std::string>> environment() const;

    bool shown() const;  // the program ran at least once
    std::vector<std::string> args() const;
    std::string title() const;
    std::string body() const;
    std::string stdin_target() const;   // what its descriptor 0 was, e.g. "/dev/null"
    std::string stdout_target() const;  // what its descriptor 1 was
    std::optional<int> pid() const;     // of its last run, once it has started
    // Its SigIgn and SigBlk lines of /proc/PID/status, e.g. "0000000000001000".
    std::string ignored_signals() const;
    std::string blocked_signals() const;
    // The descriptors it was started with, sorted.
    std::vector<int> inherited_descriptors() const;

private:
    std::filesystem::path dir_;
};

}  // namespace vornalt::test
