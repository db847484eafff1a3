# Cross build for 64-bit ARM Linux (Debian's arm64) with Debian's cross compiler
# and the arm64 development packages of the same machine's multiarch:
#
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu libssl-dev:arm64
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Debian's cross compiler already searches the multiarch folders
# (/usr/include/aarch64-linux-gnu, /usr/lib/aarch64-linux-gnu) besides the
# architecture-independent /usr/include, where the header-only dependencies
# (nlohmann-json, p11-kit's pkcs11.h) lie. CMake's searches are given the same
# library folder, and pkg-config only the arm64 .pc files: where an arm64 library
# is missing, the configuration fails rather than take this machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORNALT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VORNALT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORNALT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORNALT_CROSS_TRIPLET})

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VORNALT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The packages are named for Debian's and the RPM distributions' names of the
# architecture (see cmake/packaging.cmake).
set(VORNALT_DEBIAN_ARCHITECTURE arm64)
set(VORNALT_RPM_ARCHITECTURE aarch64)
