#pragma once
// Where the Belgian eID middleware installs its PKCS#11 library on this system.
#include <string>
#include <vector>

namespace vornalt::platform {

// The fixed install locations, in the order searched. On Windows beidpkcs11.dll in the
// system folder, then in "Belgium Identity Card" under the Program Files folder and
// under the 32-bit one, each folder as Windows names it, never by a drive letter of
// ours; a folder Windows cannot name is left out. On Linux libbeidpkcs11.so.0 in the
// multiarch library folder, /usr/lib64, /usr/lib and /usr/local/lib.
std::vector<std::string> middleware_install_paths();

}  // namespace vornalt::platform
