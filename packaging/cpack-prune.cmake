# Run by CPack between staging the files and packaging them: the lintian overrides
# concern the Debian package only, and an RPM has no use for them.
if(CPACK_GENERATOR STREQUAL "RPM")
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian")
endif()
