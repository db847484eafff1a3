# Installing the native-messaging host manifests beside the binary, the Debian
# package (cpack -G DEB) and the RPM package (cpack -G RPM), with the same files.
#
# The browsers find the host only through a manifest in a directory of their
# own, so an install without one gives "native messaging host not found". The
# manifests name the extensions allowed to start the host; they are installed
# only when those ids are given:
#   cmake -DVORNALT_CHROME_EXTENSION_IDS="id1;id2" -DVORNALT_FIREFOX_EXTENSION_IDS="addon@vornalt.app" ...

set(VORNALT_CHROME_EXTENSION_IDS "" CACHE STRING
  "Extension ids (32 letters a-p) that Chromium, Chrome, Edge and Brave let start the host; a ;-list")
set(VORNALT_FIREFOX_EXTENSION_IDS "" CACHE STRING
  "Firefox add-on ids (name@domain or {uuid}) that Firefox lets start the host; a ;-list")

set(VORNALT_HOST_NAME com.vornalt.bridge)
set(VORNALT_REGISTER_HOST ${PROJECT_SOURCE_DIR}/scripts/register-host)

# System-wide directories the browsers read on Linux. They are absolute on
# purpose: a browser never looks under /usr/local, so these follow DESTDIR but
# not CMAKE_INSTALL_PREFIX, as distribution packages do.
set(VORNALT_CHROMIUM_FAMILY_MANIFEST_DIRS
  /etc/chromium/native-messaging-hosts
  /etc/opt/chrome/native-messaging-hosts
  /etc/opt/edge/native-messaging-hosts
  /etc/opt/brave.com/brave/native-messaging-hosts)
set(VORNALT_FIREFOX_MANIFEST_DIR /usr/lib/mozilla/native-messaging-hosts)

# Adds the install rules of one manifest kind (chromium or firefox).
function(vornalt_install_manifest kind ids id_option)
  if(ids STREQUAL "")
    return()
  endif()
  set(id_args "")
  foreach(id IN LISTS ids)
    list(APPEND id_args ${id_option} ${id})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/native-messaging/${kind}/${VORNALT_HOST_NAME}.json)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/native-messaging/${kind})

  # Made now to refuse bad ids at configure time (and to show the result).
  execute_process(
    COMMAND sh ${VORNALT_REGISTER_HOST} --print-manifest ${kind}
            --binary ${CMAKE_INSTALL_PREFIX}/bin/vornalt-bridge ${id_args}
    OUTPUT_FILE ${out}
    ERROR_VARIABLE error
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "native-messaging manifest for ${kind}: ${error}")
  endif()

  # Made again at install time: the binary's path is known only then
  # (cmake --install --prefix, or CPack's /usr).
  string(JOIN "\" \"" quoted_ids ${id_args})
  install(CODE "
    execute_process(
      COMMAND sh \"${VORNALT_REGISTER_HOST}\" --print-manifest ${kind}
              --binary \"\${CMAKE_INSTALL_PREFIX}/bin/vornalt-bridge\" \"${quoted_ids}\"
      OUTPUT_FILE \"${out}\"
      COMMAND_ERROR_IS_FATAL ANY)")
  if(kind STREQUAL "firefox")
    set(dirs ${VORNALT_FIREFOX_MANIFEST_DIR})
  else()
    set(dirs ${VORNALT_CHROMIUM_FAMILY_MANIFEST_DIRS})
  endif()
  foreach(dir IN LISTS dirs)
    install(FILES ${out} DESTINATION ${dir}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
endfunction()

if(UNIX AND NOT APPLE)
  vornalt_install_manifest(chromium "${VORNALT_CHROME_EXTENSION_IDS}" --extension-id)
  vornalt_install_manifest(firefox "${VORNALT_FIREFOX_EXTENSION_IDS}" --firefox-id)
endif()

# What both packages install beside the program: the manual page, the registration
# tool (for a user's own registration, or other extensions), the copyright of the
# program and of what it links, and the changelog. The compressed files carry no
# name and no time (gzip -n), so the packages stay the same bytes.
#
# Every one is written afresh into the build tree and installed from there: an
# installed file keeps its source's time, and rpmbuild lowers the times later than
# SOURCE_DATE_EPOCH to it but keeps earlier ones, so a checkout's older file times
# would reach the RPM.
function(vornalt_gzip source output)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
function(vornalt_copy_afresh source output)
  file(READ ${source} content)
  file(WRITE ${output} "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
if(UNIX AND NOT APPLE)
  set(VORNALT_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
  set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
  file(MAKE_DIRECTORY ${doc_dir})
  vornalt_gzip(${VORNALT_PACKAGING_DIR}/vornalt-bridge.1 ${doc_dir}/vornalt-bridge.1.gz)
  vornalt_gzip(${VORNALT_PACKAGING_DIR}/debian/changelog ${doc_dir}/changelog.gz)
  vornalt_copy_afresh(${VORNALT_PACKAGING_DIR}/debian/copyright ${doc_dir}/copyright)
  vornalt_copy_afresh(${VORNALT_PACKAGING_DIR}/lintian-overrides ${doc_dir}/lintian-overrides)
  vornalt_copy_afresh(${VORNALT_REGISTER_HOST} ${doc_dir}/register-host)
  set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${doc_dir}/vornalt-bridge.1.gz DESTINATION share/man/man1 PERMISSIONS ${readable})
  install(PROGRAMS ${doc_dir}/register-host DESTINATION share/vornalt-bridge)
  install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz
          DESTINATION share/doc/vornalt-bridge PERMISSIONS ${readable})
  # Read by lintian only; the RPM leaves it out (packaging/cpack-prune.cmake).
  install(FILES ${doc_dir}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME vornalt-bridge PERMISSIONS ${readable})
endif()

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornalt-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vornalt)
set(CPACK_PACKAGE_CONTACT "Vornalt <support@vornalt.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Belgian eID card access for the Vornalt browser extension")
# The long description, wrapped for dpkg and rpmlint (at most 79 columns).
set(CPACK_PACKAGE_DESCRIPTION
  "vornalt-bridge is the native-messaging host that a web browser (Chromium,
Google Chrome, Microsoft Edge, Brave or Firefox) starts for the Vornalt
extension. It gives the extension the user's Belgian eID card through the
card's PKCS#11 middleware: the card's status, its photo, its data objects and
certificates, a signature after the user typed the PIN into the middleware's
own dialog, and an identity-recovery ceremony confirmed in a dialog that shows
a pairing code. The package registers the host with the browsers for the
extension ids it was built with; /usr/share/vornalt-bridge/register-host
registers it for others.")
# The RPM leaves the lintian overrides out.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack-prune.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build packages for the machine it builds for: its toolchain file names
# that architecture as Debian and the RPM distributions spell it.
if(CMAKE_CROSSCOMPILING AND VORNALT_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORNALT_DEBIAN_ARCHITECTURE})
endif()
if(CMAKE_CROSSCOMPILING AND VORNALT_RPM_ARCHITECTURE)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${VORNALT_RPM_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS zenity)
set(CPACK_STRIP_FILES ON)
# The /etc destinations are absolute, so the package is staged through DESTDIR
# with the prefix /usr; without it they would be written to the build machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# The folders a package creates are 755 whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The Linux program loads libcrypto at run time instead of linking it, so neither
# dpkg-shlibdeps nor rpmbuild can find that dependency: it is declared. Debian names the
# package (the same on every architecture); RPM distributions name the library by soname,
# marked "(64bit)" for a 64-bit program.
set(VORNALT_DEB_LIBCRYPTO_DEPENDS "libssl3 (>= 3.0.0)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VORNALT_RPM_LIBCRYPTO_REQUIRES "${VORNALT_LIBCRYPTO_FILE}()(64bit)")
else()
  set(VORNALT_RPM_LIBCRYPTO_REQUIRES "${VORNALT_LIBCRYPTO_FILE}")
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  # Joined with what dpkg-shlibdeps finds.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VORNALT_DEB_LIBCRYPTO_DEPENDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, ${VORNALT_DEB_LIBCRYPTO_DEPENDS}")
endif()

# The manifests under /etc are no configuration a person edits (their ids come from
# the build): they are the package's own files, which dpkg removes with it, so none
# is left behind to name a program that is gone. CPack marks nothing as a conffile
# by itself; lintian's wish that it should is overridden (packaging/lintian-overrides).
file(REMOVE ${CMAKE_BINARY_DIR}/debian/conffiles)

# RPM package, for Fedora and openSUSE: vornalt-bridge-<version>-1.<arch>.rpm.
# rpmbuild finds the libraries the binary links and names them by soname (libc.so.6
# and the like), as those distributions do; libcrypto, loaded at run time, is declared.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Apache-2.0")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL "https://vornalt.app")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_REQUIRES "${VORNALT_RPM_LIBCRYPTO_REQUIRES}")
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# The browsers' own folders above ours belong to the browsers' packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /etc/chromium /etc/opt /etc/opt/chrome /etc/opt/edge /etc/opt/brave.com
  /etc/opt/brave.com/brave /usr/lib/mozilla /usr/share/man /usr/share/man/man1)
# CPack would mark every file at an absolute path as configuration: the manifests
# under /etc are the package's own, as in the .deb, and go with it. The copyright
# and changelog are the package's documentation, the copyright its licence.
set(rpm_file_list
  "%doc %attr(0644,root,root) /usr/share/doc/vornalt-bridge/changelog.gz"
  "%license %attr(0644,root,root) /usr/share/doc/vornalt-bridge/copyright")
if(UNIX AND NOT APPLE AND NOT VORNALT_CHROME_EXTENSION_IDS STREQUAL "")
  foreach(dir IN LISTS VORNALT_CHROMIUM_FAMILY_MANIFEST_DIRS)
    list(APPEND rpm_file_list "%attr(0644,root,root) ${dir}/${VORNALT_HOST_NAME}.json")
  endforeach()
endif()
if(UNIX AND NOT APPLE AND NOT VORNALT_FIREFOX_EXTENSION_IDS STREQUAL "")
  list(APPEND rpm_file_list "%attr(0644,root,root) ${VORNALT_FIREFOX_MANIFEST_DIR}/${VORNALT_HOST_NAME}.json")
endif()
set(CPACK_RPM_USER_FILELIST ${rpm_file_list})
# Reproducible: with SOURCE_DATE_EPOCH set, rpmbuild takes it as the build time and
# clamps the files' times to it; the build host is not recorded. No /usr/lib/.build-id
# links: the package holds the same files as the .deb. These lines still belong to
# the spec's header, where CPack has no variable for a weak dependency (zenity
# shows the confirmation dialog, as the .deb recommends it) nor for the packager.
set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: zenity
Packager: ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define source_date_epoch_from_changelog 0")

include(CPack)
