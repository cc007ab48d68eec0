# The programs carry their own copy of the C++ runtime (libstdc++ and
# libgcc; libc stays shared): a run or a claim is a few milliseconds, and
# loading the shared libstdc++, libgcc_s and libm took a fifth to a
# quarter of that (tests/bench/patch_bench.sh, tests/bench/speed_bench.sh).
# The price is that a fix to those libraries reaches the programs only
# when they are built again, which the Debian package records in its
# Built-Using field (cmake/debian.cmake). A sanitizer build links as the
# compiler does by default.
#
# RENVOLA_STATIC_RUNTIME: whether renvola_static_runtime() links anything
# statically in this build.
if(NOT RENVOLA_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(RENVOLA_STATIC_RUNTIME ON)
else()
  set(RENVOLA_STATIC_RUNTIME OFF)
endif()

# renvola_static_runtime(TARGET): links the program TARGET with the static
# C++ runtime where this build can.
function(renvola_static_runtime target)
  if(RENVOLA_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
