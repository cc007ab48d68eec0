# The cross build for 64-bit Windows (make windows, with the toolchain file
# cmake/mingw-w64-x86_64.cmake) into build-windows/. GoogleTest is built
# from source as part of it (Debian: googletest, in /usr/src/googletest);
# the test programs run under wine, driven by tests/windows/wine_test.py.
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0601)

set(RENVOLA_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources for the cross build")
set(RENVOLA_TESTS OFF)
if(BUILD_TESTING AND EXISTS ${RENVOLA_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${RENVOLA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL)
  set(RENVOLA_TESTS ON)
  enable_testing()
elseif(BUILD_TESTING)
  message(STATUS "GoogleTest sources not found in ${RENVOLA_GTEST_SOURCE}: "
                 "building without the test programs (Debian: googletest)")
endif()

configure_file(cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/renvola/version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)

# Every program lands in build-windows/ itself, as on Linux.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# renvola_windows_test(<name> <sources...> LIBS <libs...>): one GoogleTest
# program, run under wine as one ctest test.
set(RENVOLA_WINE_TEST ${PROJECT_SOURCE_DIR}/tests/windows/wine_test.py)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
function(renvola_windows_test name)
  if(NOT RENVOLA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  add_test(NAME wine_${name}
           COMMAND Python3::Interpreter ${RENVOLA_WINE_TEST}
                   unit $<TARGET_FILE:${name}>)
  set_tests_properties(wine_${name} PROPERTIES
    LABELS client SKIP_RETURN_CODE 77 TIMEOUT 300
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "RENVOLA_WINE_DIR=${CMAKE_BINARY_DIR}/wine")
endfunction()

# The parts with a Windows host so far.
add_library(renvola_windows_error STATIC
  src/platform/host/windows_error.cc)
target_include_directories(renvola_windows_error PUBLIC ${PROJECT_SOURCE_DIR}/src)
renvola_windows_test(windows_error_test
  src/platform/host/windows_error_test.cc
  LIBS renvola_windows_error)

# The Windows host.
add_library(renvola_windows_host STATIC
  src/platform/host/windows_host.cc)
target_link_libraries(renvola_windows_host PUBLIC renvola_windows_error)
renvola_windows_test(windows_host_test
  src/platform/host/windows_host_test.cc
  LIBS renvola_windows_host)

# The Windows side of the tests: holds a file with a share mode or a lock.
add_executable(win_peer tests/windows/win_peer.cc)
target_link_options(win_peer PRIVATE -municode)

if(RENVOLA_TESTS)
  # The programs through wine, beside the Linux build's programs
  # (RENVOLA_LINUX_BUILD, which make windows-test sets).
  set(wine_cases lock_mapping)
  if(TARGET renvola AND TARGET nodeclaim)
    list(APPEND wine_cases board share_holder mixed_nodes linux_lock_peer)
  endif()
  foreach(wine_case ${wine_cases})
    add_test(NAME wine_e2e_${wine_case}
             COMMAND Python3::Interpreter ${RENVOLA_WINE_TEST} ${wine_case})
    set_tests_properties(wine_e2e_${wine_case} PROPERTIES
      LABELS client SKIP_RETURN_CODE 77 TIMEOUT 300
      FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "RENVOLA_WINE_DIR=${CMAKE_BINARY_DIR}/wine;RENVOLA_WINDOWS_BUILD=${CMAKE_BINARY_DIR}")
  endforeach()
  # One wine prefix for the whole run, made first, removed last.
  add_test(NAME wine_prefix_init
           COMMAND Python3::Interpreter ${RENVOLA_WINE_TEST} init)
  add_test(NAME wine_prefix_end
           COMMAND Python3::Interpreter ${RENVOLA_WINE_TEST} end)
  set_tests_properties(wine_prefix_init PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine_prefix)
  set_tests_properties(wine_prefix_init wine_prefix_end PROPERTIES
    LABELS client SKIP_RETURN_CODE 77 TIMEOUT 120
    ENVIRONMENT "RENVOLA_WINE_DIR=${CMAKE_BINARY_DIR}/wine")
endif()
