#include "platform/posix/system_error.hpp"

#include <cstring>

namespace vornalt::platform {

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace vornalt::platform
