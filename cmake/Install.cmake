# Installation layout, the manual page, the shell completion and the Debian
# package.
#
#   bin/kestro                          the programmer
#   lib/ARCH/kestro/libkestrosim.so     the simulator as a DlPortIO-compatible
#                                       library, private: loaded by path with
#                                       KESTRO_PORT=plugin:PATH, never linked,
#                                       so no ldconfig (ARCH: the multiarch
#                                       triplet where the system has one)
#   share/man/man1/kestro.1.gz          the manual page
#   share/bash-completion/completions/kestro
#   share/doc/kestro/                   README.md and docs/ as in the source
#                                       tree (so "docs/ports.md" holds in both),
#                                       copyright (the licence), changelog
include(GNUInstallDirs)

set(KESTRO_MAINTAINER "kestro developers <kestro@example.org>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
# Debian revision of the package; the changelog's first entry must match.
set(KESTRO_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(KESTRO_VERSION ${PROJECT_VERSION})
set(KESTRO_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT KESTRO_PLUGIN_DIR MATCHES "${CMAKE_LIBRARY_ARCHITECTURE}")
  string(APPEND KESTRO_PLUGIN_DIR /${CMAKE_LIBRARY_ARCHITECTURE})
endif()
string(APPEND KESTRO_PLUGIN_DIR /kestro)

install(TARGETS kestro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# On Windows the library is a DLL and goes next to kestro.exe.
install(TARGETS kestrosim
        LIBRARY DESTINATION ${KESTRO_PLUGIN_DIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page names the version and the paths of the tree it is installed
# in, so it is filled in when it is installed (cmake --install --prefix, or
# cpack's /usr), not only for the configured prefix. The build tree's copy
# (configured prefix) is the one to read there: man -l build/release/kestro.1
set(_man_template ${PROJECT_SOURCE_DIR}/docs/kestro.1)
function(kestro_man_paths prefix libdir docdir)
  foreach(_dir libdir docdir)
    if(NOT IS_ABSOLUTE "${${_dir}}")
      set(${_dir} "${prefix}/${${_dir}}")
    endif()
  endforeach()
  set(KESTRO_LIBDIR "${libdir}" PARENT_SCOPE)
  set(KESTRO_DOCDIR "${docdir}" PARENT_SCOPE)
endfunction()
kestro_man_paths(${CMAKE_INSTALL_PREFIX} ${KESTRO_PLUGIN_DIR} ${CMAKE_INSTALL_DOCDIR})
configure_file(${_man_template} ${PROJECT_BINARY_DIR}/kestro.1 @ONLY)

find_program(KESTRO_GZIP gzip)
install(CODE "
  set(KESTRO_VERSION \"${KESTRO_VERSION}\")
  set(_libdir \"${KESTRO_PLUGIN_DIR}\")
  set(_docdir \"${CMAKE_INSTALL_DOCDIR}\")
  foreach(_dir _libdir _docdir)
    if(NOT IS_ABSOLUTE \"\${\${_dir}}\")
      set(\${_dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${_dir}}\")
    endif()
  endforeach()
  set(KESTRO_LIBDIR \"\${_libdir}\")
  set(KESTRO_DOCDIR \"\${_docdir}\")
  string(MD5 _key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(_page \"${PROJECT_BINARY_DIR}/install-man/\${_key}/kestro.1\")
  configure_file(\"${_man_template}\" \"\${_page}\" @ONLY)
  if(EXISTS \"${KESTRO_GZIP}\")
    # -n: no name or time stamp in the archive, the same bytes every build.
    execute_process(COMMAND \"${KESTRO_GZIP}\" -9nf \"\${_page}\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"gzip of the manual page failed\")
    endif()
    set(_page \"\${_page}.gz\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
       TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${_page}\")
")

# README and docs/ keep their places relative to each other.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")

# The licence as a machine-readable Debian copyright file, made from LICENSE:
# one source for both.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "^MIT License\n\n(Copyright \\(c\\) )?([^\n]*)\n\n" "" _terms "${_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${_license}")
set(_holder ${CMAKE_MATCH_1})
string(STRIP "${_terms}" _terms)
string(REGEX REPLACE "\n\n" "\n.\n" _terms "${_terms}")
string(REGEX REPLACE "\n" "\n " _terms "${_terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestro
Upstream-Contact: ${KESTRO_MAINTAINER}

Files: *
Copyright: ${_holder}
License: Expat
 ${_terms}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
  # The lintian warnings kept, each with its reason.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestro)
endif()

# The package's changelog: its first entry names this version.
set(_changelog ${PROJECT_SOURCE_DIR}/cmake/changelog.Debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
file(STRINGS ${_changelog} _first LIMIT_COUNT 1)
set(_deb_version ${PROJECT_VERSION}-${KESTRO_DEB_RELEASE})
if(NOT _first MATCHES "^kestro \\(${_deb_version}\\) ")
  message(FATAL_ERROR "cmake/changelog.Debian: the first entry is not kestro (${_deb_version})")
endif()
if(KESTRO_GZIP)
  set(_gz ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${_gz}
                     COMMAND ${KESTRO_GZIP} -9nc ${_changelog} > ${_gz}
                     DEPENDS ${_changelog} VERBATIM)
  add_custom_target(kestro_changelog ALL DEPENDS ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Completion.cmake)

if(KESTRO_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The manual page renders without a warning.
  add_test(NAME ship_man_page_lint
           COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_BINARY_DIR}/kestro.1
                   -P ${PROJECT_SOURCE_DIR}/cmake/LintManPage.cmake)
  # An install tree that works on its own.
  add_test(NAME ship_install_tree
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${PROJECT_BINARY_DIR}/install-check
                   -DVERSION=${PROJECT_VERSION}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstall.cmake)
endif()

# cpack -G DEB (from the build directory) builds kestro_VERSION-REL_ARCH.deb.
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VENDOR "kestro developers")
set(CPACK_PACKAGE_CONTACT "${KESTRO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "in-system programmer for AT89S and AVR chips on a PC parallel port")
set(CPACK_PACKAGE_DESCRIPTION
    "kestro programs the 8051-core AT89S and the AVR microcontrollers (AT90S,\n\
ATtiny, ATmega, AT90CAN, AT90PWM) through a programming cable on a PC\n\
parallel port: the SPI cable, the ByteBlaster, the STK200/300 and the XILINX\n\
cable. It ships a simulated target chip to try every operation without\n\
hardware.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME kestro-${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTRO_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binaries go in stripped, with a debug link to their debug information
# in debug/ beside the package.
if(NOT WIN32)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackage.cmake)
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
