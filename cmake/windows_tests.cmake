# The Windows programs' tests under wine, after the tree is defined.

# The Windows side of the tests: holds a file with a share mode or a lock.
add_executable(win_peer tests/windows/win_peer.cc)
target_link_options(win_peer PRIVATE -municode)
# Prints its arguments as the C runtime splits them; waits for, runs under
# and delivers console events.
add_executable(win_console tests/windows/win_console.cc)
target_link_options(win_console PRIVATE -municode)
# A face add-on that a console event ends.
add_executable(win_face tests/windows/win_face.cc)
target_link_libraries(win_face PRIVATE renvola_addon)

if(RENVOLA_TESTS)
  # The end-to-end cases through wine (their properties are in the
  # script), each as wine_e2e_<case>.
  include(${PROJECT_SOURCE_DIR}/cmake/script_tests.cmake)
  renvola_script_tests(${RENVOLA_WINE_TEST} PREFIX wine_e2e_)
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
