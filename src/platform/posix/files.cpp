#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vornalt::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

std::optional<std::string> read_small_file(const std::string& utf8_path, std::size_t max_bytes) {
    const FileDescriptor file(::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(chunk, static_cast<std::size_t>(n));
        if (content.size() > max_bytes) return std::nullopt;
    }
}

bool is_executable_file(const std::string& utf8_path) {
    struct stat info;
    if (::stat(utf8_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(utf8_path.c_str(), X_OK) == 0;
}

std::optional<bool> same_file(const std::string& utf8_path, const std::string& other_utf8_path) {
    struct stat one;
    struct stat other;
    if (::stat(utf8_path.c_str(), &one) != 0 || ::stat(other_utf8_path.c_str(), &other) != 0) {
        return std::nullopt;
    }
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace vornalt::platform
