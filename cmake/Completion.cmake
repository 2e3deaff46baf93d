# Bash completion for kestro. The device names, and each device's own options,
# come from the usage text of the kestro just built, so the completion knows
# every device the program knows.
#
# The other names of the devices (ATTINY85, M328P) come from the catalogue's
# table of them, devices/Catalogue.cpp.
#
# At configure time: adds the target kestro_completion (build/kestro.bash) and
# installs it where bash-completion looks for it.
# As a script: cmake -DKESTRO=path -DCATALOGUE=Catalogue.cpp -DTEMPLATE=in -DOUT=out
#   -P Completion.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${KESTRO} RESULT_VARIABLE rc OUTPUT_VARIABLE usage)
  if(NOT rc EQUAL 0 OR NOT usage MATCHES "CHIPs:")
    message(FATAL_ERROR "no usage text from ${KESTRO} (status ${rc})")
  endif()
  # Nothing of the text may split or join CMake list items.
  string(REGEX REPLACE "[;\\[\\]]" "," usage "${usage}")
  string(REPLACE "\n" ";" lines "${usage}")

  # One line of the table: the device's options, "/x" left out where the
  # help also names "/x=".
  macro(kestro_flush_device)
    if(device)
      list(REMOVE_DUPLICATES options)
      set(_plain ${options})
      foreach(o IN LISTS options)
        if(o MATCHES "=$")
          string(REGEX REPLACE "=$" "" o "${o}")
          list(REMOVE_ITEM _plain ${o})
        endif()
      endforeach()
      string(JOIN " " _plain ${_plain})
      string(APPEND table "  [${device}]=\"${_plain}\"\n")
      math(EXPR helped "${helped} + 1")
    endif()
  endmacro()

  # The device list: the words between the "CHIPs:" heading (and its rule)
  # and the "Default :" line; each device's options: the lines of its own
  # help that begin with an option.
  set(state before)
  set(devices "")
  set(device "")
  set(table "")
  set(helped 0)
  foreach(line IN LISTS lines)
    if(state STREQUAL before)
      if(line MATCHES "CHIPs:")
        set(state heading)
      endif()
    elseif(state STREQUAL heading)
      if(line MATCHES "^---")
        set(state list)
      endif()
    elseif(state STREQUAL list)
      if(line MATCHES "Default :")
        set(state after)
      else()
        string(REGEX MATCHALL "[A-Za-z0-9_]+" words "${line}")
        list(APPEND devices ${words})
      endif()
    elseif(line MATCHES "^ -- Individual help ([A-Za-z0-9_]+) --")
      # The macro's own matches overwrite CMAKE_MATCH_1.
      set(_next ${CMAKE_MATCH_1})
      kestro_flush_device()
      set(device ${_next})
      set(options "")
    elseif(device AND line MATCHES "^ +/[a-z]")
      # Every option the line names; "/lockcode:" heads a value option.
      string(REGEX MATCHALL "/[a-z][a-z0-9]*[=:]?" found "${line}")
      list(TRANSFORM found REPLACE ":$" "=")
      list(APPEND options ${found})
    endif()
  endforeach()
  kestro_flush_device()
  list(LENGTH devices count)
  if(count LESS 2)
    message(FATAL_ERROR "no device list in the usage text of ${KESTRO}")
  endif()
  # Every device of the list has its line of options (a help per device).
  if(NOT helped EQUAL count)
    message(FATAL_ERROR "${count} devices in the usage text of ${KESTRO}, ${helped} with their own help")
  endif()

  # The other names: {"NAME", "DEVICE"} entries of the alias table.
  file(READ ${CATALOGUE} catalogue)
  string(REGEX MATCH "kAliases\\[\\] = {[^;]*};" catalogue "${catalogue}")
  string(REGEX MATCHALL "{\"[A-Z0-9]+\", \"[A-Z0-9]+\"}" pairs "${catalogue}")
  set(aliases "")
  foreach(pair IN LISTS pairs)
    string(REGEX MATCH "{\"([A-Z0-9]+)\", \"([A-Z0-9]+)\"}" _ "${pair}")
    list(FIND devices "${CMAKE_MATCH_2}" _at)
    if(_at LESS 0)
      message(FATAL_ERROR "${CMAKE_MATCH_1} names ${CMAKE_MATCH_2}, not a device of the usage text")
    endif()
    string(APPEND aliases "  [${CMAKE_MATCH_1}]=${CMAKE_MATCH_2}\n")
  endforeach()
  list(LENGTH pairs alias_count)
  if(alias_count LESS 100)
    message(FATAL_ERROR "no alias table in ${CATALOGUE}")
  endif()
  string(JOIN " " KESTRO_DEVICES ${devices})
  set(KESTRO_DEVICE_OPTIONS "${table}")
  set(KESTRO_ALIASES "${aliases}")
  configure_file(${TEMPLATE} ${OUT} @ONLY)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  return() # no bash to complete for, and no kestro to run here
endif()
set(_completion ${PROJECT_BINARY_DIR}/kestro.bash)
add_custom_command(OUTPUT ${_completion}
                   COMMAND ${CMAKE_COMMAND} -DKESTRO=$<TARGET_FILE:kestro>
                           -DCATALOGUE=${PROJECT_SOURCE_DIR}/devices/Catalogue.cpp
                           -DTEMPLATE=${PROJECT_SOURCE_DIR}/completion/kestro.bash.in
                           -DOUT=${_completion} -P ${CMAKE_CURRENT_LIST_FILE}
                   DEPENDS kestro ${PROJECT_SOURCE_DIR}/completion/kestro.bash.in
                           ${PROJECT_SOURCE_DIR}/devices/Catalogue.cpp
                           ${CMAKE_CURRENT_LIST_FILE}
                   COMMENT "Bash completion from kestro's usage text" VERBATIM)
add_custom_target(kestro_completion ALL DEPENDS ${_completion})
install(FILES ${_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kestro)

if(KESTRO_TESTS)
  # What the completion offers for a table of command lines (skipped where
  # bash-completion is not installed).
  find_program(KESTRO_BASH bash)
  if(KESTRO_BASH)
    add_test(NAME ship_bash_completion
             COMMAND ${KESTRO_BASH} ${PROJECT_SOURCE_DIR}/completion/check.sh ${_completion})
    set_tests_properties(ship_bash_completion PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
