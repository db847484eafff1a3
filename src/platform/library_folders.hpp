#pragma once
// Where this system keeps shared libraries, and how it names them. Which library a
// program looks for, and the folder its vendor installs it in, is that program's own
// knowledge, not the system's.
#include <string>
#include <string_view>
#include <vector>

namespace vornalt::platform {

struct LibraryFolders {
    // Folders that hold libraries themselves, in the order searched: on Windows the
    // system folder; on Linux the multiarch library folder, /usr/lib64, /usr/lib and
    // /usr/local/lib.
    std::vector<std::string> libraries;
    // Folders in which each product installs into a folder of its own: on Windows the
    // Program Files folder, then the 32-bit one (once where both are the same folder);
    // none on Linux.
    std::vector<std::string> programs;
};

// The folders as this system names them (on Windows never by a drive letter of ours;
// a folder Windows cannot name is left out).
LibraryFolders library_folders();

// The file name of the shared library `name` with interface version `version`:
// "lib" + name + ".so." + version on Linux, name + ".dll" on Windows (whose libraries
// carry no version in their names).
std::string shared_library_file(std::string_view name, std::string_view version);

// `name` inside `folder`, joined with this system's separator.
std::string path_in(std::string_view folder, std::string_view name);

}  // namespace vornalt::platform
