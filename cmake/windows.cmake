# The cross build for 64-bit Windows (make windows, with the toolchain file
# cmake/mingw-w64-x86_64.cmake) into build-windows/. GoogleTest is built
# from source as part of it (Debian: googletest, in /usr/src/googletest);
# the test programs run under wine, driven by tests/windows/wine_test.py
# (cmake/windows_tests.cmake).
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
  set(RENVOLA_GTEST_MISSING OFF CACHE INTERNAL "")
  enable_testing()
elseif(BUILD_TESTING)
  message(STATUS "GoogleTest sources not found in ${RENVOLA_GTEST_SOURCE}: "
                 "building without the test programs (Debian: googletest)")
endif()

# Every program lands in build-windows/ itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The unit tests that hold for Windows: the others test the Linux host
# beneath the host's interfaces (FIFOs, fork, permissions, leases) and stay with
# the Linux build.
set(RENVOLA_WINDOWS_TEST_SOURCES
  windows_error_test.cc windows_host_test.cc windows_codes_test.cc
  file_system_contract_test.cc
  text_helpers_test.cc dos_helpers_test.cc date_helpers_test.cc
  file_var_test.cc random_test.cc stream_test.cc window_test.cc
  isam_test.cc
  checked_file_test.cc error_log_test.cc memory_test.cc retry_file_test.cc
  status_test.cc
  auto_node_test.cc isam_lock_test.cc multitasker_test.cc
  node_identity_test.cc retry_policy_test.cc
  patch_job_test.cc)

# Cases of those that test POSIX behaviour: file modes under a umask, and
# a scratch board cleared with std::filesystem, which Windows refuses for a
# read-only file.
set(RENVOLA_WINDOWS_TEST_EXCLUDED
  AutoNodeTest.MissingFileIsCreatedCompleteWithThePlainMode
  PatchJobTest.FailedChecksLeaveEveryFileUntouched)
list(JOIN RENVOLA_WINDOWS_TEST_EXCLUDED ":" RENVOLA_WINDOWS_TEST_FILTER)

set(RENVOLA_WINE_TEST ${PROJECT_SOURCE_DIR}/tests/windows/wine_test.py)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

# renvola_test(<name> <sources...> LIBS <libs...>) for Windows: the program
# of the sources that hold for Windows, run under wine as one ctest test.
function(renvola_test name)
  if(NOT RENVOLA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  set(sources "")
  foreach(source ${T_UNPARSED_ARGUMENTS})
    get_filename_component(file ${source} NAME)
    if(file IN_LIST RENVOLA_WINDOWS_TEST_SOURCES)
      list(APPEND sources ${source})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources}
                 ${PROJECT_SOURCE_DIR}/tests/windows/test_main.cc)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME wine_${name}
           COMMAND Python3::Interpreter ${RENVOLA_WINE_TEST}
                   unit $<TARGET_FILE:${name}>
                   --gtest_filter=-${RENVOLA_WINDOWS_TEST_FILTER})
  set_tests_properties(wine_${name} PROPERTIES
    LABELS client SKIP_RETURN_CODE 77 TIMEOUT 300
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "RENVOLA_WINE_DIR=${CMAKE_BINARY_DIR}/wine")
endfunction()
