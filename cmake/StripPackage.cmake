# Run by cpack between staging and packing (CPACK_PRE_BUILD_SCRIPTS): every
# ELF file in the package is stripped, its debug information kept beside the
# package in debug/NAME.debug, and the stripped file points to it with a debug
# link (gdb finds it through debug-file-directory or "symbol-file").
find_program(OBJCOPY NAMES objcopy REQUIRED)
find_program(STRIP NAMES strip REQUIRED)
set(out ${CPACK_PACKAGE_DIRECTORY}/debug)
file(MAKE_DIRECTORY ${out})
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(f IN LISTS files)
  if(IS_SYMLINK ${f})
    continue()
  endif()
  file(READ ${f} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  get_filename_component(name ${f} NAME)
  set(debug ${out}/${name}.debug)
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${f} ${debug}
                  RESULT_VARIABLE rc1)
  # What dh_strip removes: symbols not needed to run, .comment and .note.
  execute_process(COMMAND ${STRIP} --strip-unneeded --remove-section=.comment
                          --remove-section=.note ${f} RESULT_VARIABLE rc2)
  execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${debug} ${f} RESULT_VARIABLE rc3)
  if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT rc3 EQUAL 0)
    message(FATAL_ERROR "stripping ${f} failed")
  endif()
  file(CHMOD ${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
