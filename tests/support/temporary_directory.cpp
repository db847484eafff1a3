#include "support/temporary_directory.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace vornalt::test {

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    // temp_directory_path() honours TMPDIR.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vornalt::test
