# Installation layout, the manual page and the Debian package.
#
#   bin/kestro                      the programmer
#   lib/libkestrosim.so             the simulator as a DlPortIO-compatible library
#   share/man/man1/kestro.1         the manual page
#   share/doc/kestro/               README and the notes in docs/
include(GNUInstallDirs)

install(TARGETS kestro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# On Windows the library is a DLL and goes next to kestro.exe.
install(TARGETS kestrosim
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(KESTRO_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/kestro.1 ${PROJECT_BINARY_DIR}/kestro.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

file(GLOB _kestro_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_kestro_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(KESTRO_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The manual page renders without a warning.
  add_test(NAME ship_man_page_lint
           COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_BINARY_DIR}/kestro.1
                   -P ${PROJECT_SOURCE_DIR}/cmake/LintManPage.cmake)
  # An install tree that works on its own.
  add_test(NAME ship_install_tree
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${PROJECT_BINARY_DIR}/install-check
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstall.cmake)
endif()

# cpack -G DEB (from the build directory) builds kestro_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VENDOR "kestro developers")
set(CPACK_PACKAGE_CONTACT "kestro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "in-system programmer for AT89S and AVR chips on a PC parallel port")
set(CPACK_PACKAGE_DESCRIPTION
    "kestro programs the 8051-core AT89S and the AVR microcontrollers (AT90S, ATtiny,\n\
ATmega, AT90CAN, AT90PWM), 57 devices, through a programming cable on a PC\n\
parallel port: the SPI cable, the ByteBlaster, the STK200/300 and the XILINX\n\
cable. It ships a simulated target chip to try every operation without\n\
hardware.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME kestro-${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
