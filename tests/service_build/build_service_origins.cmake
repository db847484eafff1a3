# Configures BUILD_DIR from SOURCE_DIR with the choices in INITIAL_CACHE and
# VORNALT_CARD_ORIGINS=service, and builds the program alone.
#
# usage: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DINITIAL_CACHE=...
#              -P build_service_origins.cmake
foreach(required SOURCE_DIR BUILD_DIR GENERATOR INITIAL_CACHE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not given")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
          -C ${INITIAL_CACHE} -DVORNALT_CARD_ORIGINS=service -DVORNALT_BUILD_TESTS=OFF
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring ${BUILD_DIR} failed (${configured})")
endif()

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 2)
  set(cores 2)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target vornalt-bridge --parallel ${cores}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building vornalt-bridge in ${BUILD_DIR} failed (${built})")
endif()

# What the program was built with, as the cache holds it.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt setting REGEX "^VORNALT_CARD_ORIGINS:")
if(NOT setting STREQUAL "VORNALT_CARD_ORIGINS:STRING=service")
  message(FATAL_ERROR "the sub-build holds ${setting}")
endif()
