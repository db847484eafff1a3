# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVORNALT_MINGW_OPENSSL=<prefix printed by scripts/build-openssl-mingw.sh>
#
# The cross compiler does not search /usr/include, and must not: the host's
# headers describe Linux. The two header-only dependencies are reached through a
# private include directory in the build tree that links to their headers alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: otherwise the program needs libstdc++, libgcc and winpthread DLLs
# beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The static libcrypto built by scripts/build-openssl-mingw.sh, named directly so
# that nothing of the host's OpenSSL can be picked up.
set(VORNALT_MINGW_OPENSSL "" CACHE PATH "Prefix of a static libcrypto built for mingw64")
if(VORNALT_MINGW_OPENSSL)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(OPENSSL_INCLUDE_DIR ${VORNALT_MINGW_OPENSSL}/include CACHE PATH "" FORCE)
  # FindOpenSSL's name for the crypto library on MinGW.
  set(LIB_EAY ${VORNALT_MINGW_OPENSSL}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
endif()

# Header-only dependencies, from the host's packages, seen through links only.
set(VORNALT_MINGW_HEADERS ${CMAKE_BINARY_DIR}/mingw-host-headers)
file(MAKE_DIRECTORY ${VORNALT_MINGW_HEADERS}/cmake)
file(CREATE_LINK /usr/include/nlohmann ${VORNALT_MINGW_HEADERS}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/p11-kit-1/p11-kit ${VORNALT_MINGW_HEADERS}/p11-kit SYMBOLIC)
set(PKCS11_INCLUDE_DIR ${VORNALT_MINGW_HEADERS} CACHE PATH "" FORCE)
# The package's own config file would add /usr/include; this one adds only the links.
file(WRITE ${VORNALT_MINGW_HEADERS}/cmake/nlohmann_jsonConfig.cmake [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
]=])
file(WRITE ${VORNALT_MINGW_HEADERS}/cmake/nlohmann_jsonConfigVersion.cmake [=[
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
]=])
set(nlohmann_json_DIR ${VORNALT_MINGW_HEADERS}/cmake CACHE PATH "" FORCE)
