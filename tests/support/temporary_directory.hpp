#pragma once
// A fresh private directory under the system's temporary folder, removed with its owner.
#include <filesystem>
#include <string_view>

namespace vornalt::test {

class TemporaryDirectory {
public:
    // Throws when no directory can be made; the prefix names it for whoever finds it.
    explicit TemporaryDirectory(std::string_view prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vornalt::test
