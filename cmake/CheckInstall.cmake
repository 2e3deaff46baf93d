# cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -P CheckInstall.cmake:
# installs the build into PREFIX and checks that the tree is complete, that
# what it says about itself is true there, and that its kestro runs there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(doc share/doc/kestro)
foreach(f bin/kestro share/man/man1/kestro.1.gz share/bash-completion/completions/kestro
          ${doc}/README.md ${doc}/copyright ${doc}/changelog.Debian.gz
          ${doc}/docs/hardware.md ${doc}/docs/ports.md ${doc}/docs/simulator.md)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB lib ${PREFIX}/lib*/kestro/libkestrosim.so ${PREFIX}/lib/*/kestro/libkestrosim.so)
if(NOT lib)
  message(FATAL_ERROR "not installed: lib/kestro/libkestrosim.so")
endif()
file(GLOB public ${PREFIX}/lib*/libkestrosim* ${PREFIX}/lib/*/libkestrosim*)
list(FILTER public EXCLUDE REGEX "/kestro/libkestrosim")
if(public)
  message(FATAL_ERROR "the simulator library is private to kestro, not in ${public}")
endif()

# The licence, whole, in the copyright file.
file(READ ${PREFIX}/${doc}/copyright copyright)
if(NOT copyright MATCHES "License: Expat\n Permission is hereby granted"
   OR NOT copyright MATCHES "\n [.]\n THE SOFTWARE IS PROVIDED")
  message(FATAL_ERROR "copyright file without the licence:\n${copyright}")
endif()

# The manual page names this version and the paths of this tree.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -dc ${PREFIX}/share/man/man1/kestro.1.gz
                RESULT_VARIABLE rc OUTPUT_VARIABLE page)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "manual page does not decompress")
endif()
if(page MATCHES "@KESTRO_[A-Z]+@" OR NOT page MATCHES "\"kestro ${VERSION}\"")
  message(FATAL_ERROR "manual page without its version or paths")
endif()
string(REGEX MATCHALL "/[^ \n]*(libkestrosim[.]so|/docs/hardware[.]md|/copyright)" paths "${page}")
list(LENGTH paths count)
if(count LESS 3)
  message(FATAL_ERROR "manual page names no files: ${paths}")
endif()
foreach(p IN LISTS paths)
  string(REPLACE "\\%" "" p "${p}")
  if(NOT EXISTS ${p})
    message(FATAL_ERROR "the manual page names ${p}, which this tree does not have")
  endif()
endforeach()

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
