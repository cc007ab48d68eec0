# renvola_script_tests(<script> PREFIX <prefix> [ARGS <arguments>...]):
# one CTest test <prefix><case> per case of a Python script of cases
# (tests/support/script_support.py's run_cases), run as
# `<script> <arguments>... <case>`, with the properties the script lists.
# The list is read when CMake configures, and the script and the harness are
# configure dependencies, so a case added to the script is a test at the
# next build. The listed values may use CMake's generator expressions and
# ${VARIABLE}s. Needs find_package(Python3 COMPONENTS Interpreter).
function(renvola_script_tests script)
  cmake_parse_arguments(S "" "PREFIX" "ARGS" ${ARGN})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${script} --list-cases
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script} --list-cases failed (${status}):\n${errors}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${script} ${PROJECT_SOURCE_DIR}/tests/support/script_support.py)
  string(CONFIGURE "${listing}" listing)
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_-]+)$")
      set(name ${CMAKE_MATCH_1})
      add_test(NAME ${S_PREFIX}${name}
               COMMAND Python3::Interpreter ${script} ${S_ARGS} ${name})
    elseif(line MATCHES "^([A-Za-z0-9_-]+) ([A-Z_]+) (.*)$")
      set(name ${CMAKE_MATCH_1})
      set(property ${CMAKE_MATCH_2})
      set(value "${CMAKE_MATCH_3}")
      set_property(TEST ${S_PREFIX}${name} APPEND PROPERTY ${property} "${value}")
    else()
      message(FATAL_ERROR "${script} --list-cases: a line not understood: ${line}")
    endif()
  endforeach()
endfunction()
