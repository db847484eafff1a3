# Cross build for 64-bit ARM Linux (Debian's arm64) with Debian's cross compiler
# and the arm64 development packages of the same machine's multiarch:
#
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu libssl-dev:arm64
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Debian's cross compiler already searches the multiarch folders
# (/usr/include/aarch64-linux-gnu, /usr/lib/aarch64-linux-gnu) besides the
# architecture-independent /usr/include, where the header-only dependencies lie.
# CMake is told the same, and pkg-config is kept to the arm64 .pc files, so that
# nothing of this machine's own libraries is picked up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORNALT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VORNALT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORNALT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORNALT_CROSS_TRIPLET})

# Programs are this machine's; libraries only the target's multiarch folder and the
# cross compiler's own; headers also /usr/include, which multiarch shares.
set(CMAKE_FIND_ROOT_PATH /usr/${VORNALT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VORNALT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The packages are named for Debian's and the RPM distributions' names of the
# architecture (see cmake/packaging.cmake).
set(VORNALT_DEBIAN_ARCHITECTURE arm64)
set(VORNALT_RPM_ARCHITECTURE aarch64)
