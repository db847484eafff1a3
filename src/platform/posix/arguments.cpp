#include "platform/arguments.hpp"

namespace vornalt::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vornalt::platform
