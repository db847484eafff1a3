#include "platform/arguments.hpp"

#include <windows.h>
// windows.h must come first.
#include <shellapi.h>

#include "platform/windows/owners.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

// The narrow argv is in the ANSI code page and loses what it cannot show, so the
// arguments are split again from the wide command line, by the system's own rules.
std::vector<std::string> process_arguments(int argc, char** argv) {
    int count = 0;
    const LocalBuffer<wchar_t*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(to_utf8_lossy(wide.get()[i]));
    return arguments;
}

}  // namespace vornalt::platform
