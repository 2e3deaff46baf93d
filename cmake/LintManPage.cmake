# cmake -DPAGE=kestro.1 -P LintManPage.cmake: the page must format without a
# single warning (groff; mandoc too when it is there).
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -ww -man -z ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}:\n${out}${err}")
endif()
find_program(MANDOC mandoc)
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "mandoc on ${PAGE}:\n${out}${err}")
  endif()
endif()
