# cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake: installs the build
# into PREFIX and checks that the tree is complete and its kestro runs there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

foreach(f bin/kestro share/man/man1/kestro.1 share/doc/kestro/README.md
          share/doc/kestro/hardware.md share/doc/kestro/simulator.md)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB lib ${PREFIX}/lib*/libkestrosim.so)
if(NOT lib)
  message(FATAL_ERROR "not installed: lib/libkestrosim.so")
endif()
file(READ ${PREFIX}/share/man/man1/kestro.1 page)
if(page MATCHES "@KESTRO_VERSION@")
  message(FATAL_ERROR "manual page without its version")
endif()

# The installed program, with the installed library as its port.
execute_process(COMMAND ${PREFIX}/bin/kestro RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "No parametrs")
  message(FATAL_ERROR "installed kestro without arguments: status ${rc}")
endif()
set(ENV{KESTRO_PORT} plugin:${lib})
set(ENV{KESTRO_SIM} "chip=ATMEGA8,state=${PREFIX}/atmega8.state")
execute_process(COMMAND ${PREFIX}/bin/kestro ${PREFIX}/dump.bin atmega8 /cr /size=64
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "1e  93  07")
  message(FATAL_ERROR "installed kestro on the installed simulator library: status ${rc}\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
