#include "support/dialog_stand_in.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vornalt::test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string without_line_feed(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

DialogStandIn::DialogStandIn(int answer) {
    static std::atomic<int> count = 0;
    dir_ = fs::temp_directory_path() /
           ("dialog-stand-in-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // PATH may hold only this folder, so the script uses built-ins and full paths.
    // The descriptors are read from the shell itself ($$), not from a redirected child.
    std::ofstream(dir_ / "zenity")
        << "#!/bin/sh\n"
           // Its signal state first, by built-ins alone: the shell blocks every signal
           // for a moment around each command it starts, so it is read while none runs.
           "while IFS= read -r line; do case $line in Sig*) printf '%s\\n' \"$line\";; esac; "
           "done < /proc/$$/status > " +
               d + "/signals\n" +
               // The shell's descriptors with their flags: those without close-on-exec are
               // the ones it was started with (the shell's own are all close-on-exec).
               "/bin/grep -H '^flags' /proc/$$/fdinfo/* > " + d + "/fds 2> /dev/null\n" +
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + d + "/args\n" +
               "printf '%s' \"$VN_TITLE\" > " + d + "/title\n" + "printf '%s' \"$VN_BODY\" > " + d +
               "/body\n" + "in=$(/usr/bin/readlink /proc/$$/fd/0); printf '%s\\n' \"$in\" > " + d +
               "/stdin\n" + "out=$(/usr/bin/readlink /proc/$$/fd/1); printf '%s\\n' \"$out\" > " +
               d + "/stdout\n" + "echo $$ > " + d + "/pid\n" + "[ -f " + d +
               "/stderr_text ] && /bin/cat " + d + "/stderr_text >&2\n" +
               "echo printed-to-stdout\n"
               "read answer < " +
               d + "/answer\n" + "[ \"$answer\" = signal ] && kill -TERM $$\n" +
               "if [ \"$answer\" = wait ]; then\n"
               "  while [ ! -e " +
               d +
               "/released ]; do /bin/sleep 0.05; done\n"
               "  answer=0\n"
               "fi\n"
               "exit $answer\n";
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    answer_with(answer);
}

DialogStandIn::~DialogStandIn() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void DialogStandIn::answer_with(int code) const {
    std::ofstream(dir_ / "answer") << code;
}

void DialogStandIn::end_by_signal() const {
    std::ofstream(dir_ / "answer") << "signal";
}

void DialogStandIn::write_to_stderr(const std::string& text) const {
    std::ofstream(dir_ / "stderr_text", std::ios::binary) << text;
}

void DialogStandIn::wait_until_released() const {
    std::ofstream(dir_ / "answer") << "wait";
}

void DialogStandIn::release() const {
    std::ofstream(dir_ / "released") << "";
}

void DialogStandIn::remove_program() const {
    fs::remove(dir_ / "zenity");
}

std::string DialogStandIn::path_variable() const {
    const char* path = std::getenv("PATH");
    return dir_.string() + ":" + (path != nullptr ? path : "");
}

void DialogStandIn::add_to(std::map<std::string, std::optional<std::string>>& env) const {
    env["PATH"] = path_variable();
    env["DISPLAY"] = ":0";  // nothing connects to it: the stand-in opens no window
    // The dialog speaks English unless the test then sets a language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env[name] = std::nullopt;
}

std::map<std::string, std::optional<std::string>> DialogStandIn::environment() const {
    std::map<std::string, std::optional<std::string>> env;
    add_to(env);
    return env;
}

bool DialogStandIn::shown() const {
    return fs::exists(dir_ / "title");
}

std::vector<std::string> DialogStandIn::args() const {
    std::vector<std::string> args;
    std::istringstream recorded(read_text(dir_ / "args"));
    for (std::string arg; std::getline(recorded, arg, '\0');) args.push_back(arg);
    return args;
}

std::string DialogStandIn::title() const {
    return read_text(dir_ / "title");
}
std::string DialogStandIn::body() const {
    return read_text(dir_ / "body");
}
std::string DialogStandIn::stdin_target() const {
    return without_line_feed(read_text(dir_ / "stdin"));
}
std::string DialogStandIn::stdout_target() const {
    return without_line_feed(read_text(dir_ / "stdout"));
}

std::optional<int> DialogStandIn::pid() const {
    const std::string text = without_line_feed(read_text(dir_ / "pid"));
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
}

namespace {

// The hexadecimal mask of one "Name:\tmask" line of a status file, or "" when missing.
std::string status_mask(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(name + ":")) continue;
        std::string mask = line.substr(name.size() + 1);
        mask.erase(0, mask.find_first_not_of(" \t"));
        return mask;
    }
    return "";
}

}  // namespace

std::string DialogStandIn::ignored_signals() const {
    return status_mask(read_text(dir_ / "signals"), "SigIgn");
}

std::string DialogStandIn::blocked_signals() const {
    return status_mask(read_text(dir_ / "signals"), "SigBlk");
}

std::vector<int> DialogStandIn::inherited_descriptors() const {
    // Lines such as "/proc/42/fdinfo/11:flags:\t02100002", the flags in octal.
    constexpr unsigned long CLOSE_ON_EXEC = 02000000;
    std::vector<int> descriptors;
    std::istringstream listing(read_text(dir_ / "fds"));
    for (std::string line; std::getline(listing, line);) {
        const auto name = line.find("fdinfo/");
        const auto flags = line.find(":flags:");
        if (name == std::string::npos || flags == std::string::npos) continue;
        if (std::stoul(line.substr(flags + 7), nullptr, 8) & CLOSE_ON_EXEC) continue;
        descriptors.push_back(std::stoi(line.substr(name + 7, flags - name - 7)));
    }
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

}  // namespace vornalt::test
