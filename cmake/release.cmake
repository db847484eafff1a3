# What makes the shipped programs the same bytes wherever and whenever they are
# built, and keeps their debug information in a file beside them.
#
# VORNALT_REPRODUCIBLE maps the source and build folders to fixed names in
# everything the compiler writes (file names in strings and in the debug
# information), so no build path is embedded. The time stamps come from
# SOURCE_DATE_EPOCH, which scripts/build-release.sh sets for the compiler, the
# linker (the PE header's time stamp) and the packagers.
#
# VORNALT_SPLIT_DEBUG strips vornalt-bridge after linking and keeps its debug
# information in vornalt-bridge.debug (vornalt-bridge.exe.debug on Windows),
# which the program names in its .gnu_debuglink section for debuggers.
include_guard(GLOBAL)

option(VORNALT_REPRODUCIBLE "Embed no build paths" OFF)
option(VORNALT_SPLIT_DEBUG "Strip vornalt-bridge, keeping its debug information beside it" OFF)

if(VORNALT_REPRODUCIBLE)
  # The last map that matches wins, and the build folder may lie inside the source.
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                      "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

# Called once the program's target exists.
function(vornalt_split_debug target)
  if(NOT VORNALT_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "VORNALT_SPLIT_DEBUG needs objcopy")
  endif()
  set(program $<TARGET_FILE:${target}>)
  set(debug_file $<TARGET_FILE_NAME:${target}>.debug)
  # Run in the program's folder: the link records the debug file's name only.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${program}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Keeping the debug information of ${target} in a file beside it"
    VERBATIM)
endfunction()
