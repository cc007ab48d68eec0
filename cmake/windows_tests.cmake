# The Windows programs' tests under wine, after the tree is defined.

# The Windows side of the tests: holds a file with a share mode or a lock.
add_executable(win_peer tests/windows/win_peer.cc)
target_link_options(win_peer PRIVATE -municode)
# Prints its arguments as the C runtime splits them; waits for, runs under
# and delivers console events.
add_executable(win_console tests/windows/win_console.cc)
target_link_options(win_console PRIVATE -municode)

if(RENVOLA_TESTS)
  # The programs through wine, beside the Linux build's programs
  # (RENVOLA_LINUX_BUILD, which make windows-test sets).
  # sdk: the add-on SDK zip (RENVOLA_WINDOWS_SDK, which make windows-test
  # sets) built and run beside a Linux nodeclaim.
  foreach(wine_case lock_mapping board share_holder mixed_nodes
          linux_lock_peer command sdk patch_edges folders arguments
          console_text renvola_events nodeclaim_events)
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
