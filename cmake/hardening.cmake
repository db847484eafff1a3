# Hardening of every program and library this project builds, whatever targets
# exist: included from the top level before any target is made.
#
# Linux: stack protector, fortified libc calls, stack-clash probes, control-flow
# protection (x86-64) or branch protection (arm64: return addresses signed, branch
# targets marked), full RELRO with immediate binding, no executable stack.
# Windows (mingw-w64): ASLR with high entropy, DEP, and the stack protector (the
# static link takes libssp into the program).
#
# The programs users get link the C++ runtime statically, so that start-up does
# not wait for the dynamic loader to bind libstdc++; libcrypto stays shared on
# Linux and keeps receiving the distribution's security updates. Sanitizer builds
# keep the shared runtime and leave out the fortified calls, which the
# sanitizers' own checks replace.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

option(VORNALT_STATIC_CXX_RUNTIME "Link the C++ runtime into the programs" ON)

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_C_FLAGS MATCHES "-fsanitize")
  set(VORNALT_SANITIZED ON)
else()
  set(VORNALT_SANITIZED OFF)
endif()

# Fortification needs the optimiser; Debug builds (-O0) would only get a warning.
set(optimised "$<NOT:$<CONFIG:Debug>>")
set(is_executable "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")

add_compile_options(-fstack-protector-strong)

if(WIN32)
  add_link_options(-fstack-protector-strong
                   LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
else()
  add_compile_options(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
  if(NOT VORNALT_SANITIZED)
    # Level 3 checks sizes known only at run time; it needs a compiler that has
    # __builtin_dynamic_object_size (g++ 12, clang 14 and later).
    check_cxx_source_compiles([=[
      #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
      #error no dynamic object size
      #endif
      int main() { return 0; }]=] VORNALT_HAS_DYNAMIC_OBJECT_SIZE)
    if(VORNALT_HAS_DYNAMIC_OBJECT_SIZE)
      set(fortify_level 3)
    else()
      set(fortify_level 2)
    endif()
    # Undefined first: a compiler that defines it by default would warn of a redefinition.
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>"
                        "$<${optimised}:-D_FORTIFY_SOURCE=${fortify_level}>")
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

if(VORNALT_STATIC_CXX_RUNTIME AND NOT VORNALT_SANITIZED AND NOT WIN32)
  # Programs only: a shared library that carried its own runtime would need a
  # position-independent libstdc++.a, and the Windows build is static already.
  add_link_options("$<${is_executable}:-static-libstdc++>" "$<${is_executable}:-static-libgcc>")
endif()
