# make deb: three Debian packages made with CPack from the install rules'
# components, as Debian's library policy splits a shared library from its
# development files and both from the programs:
#   renvola         (component programs) both programs, their manual pages,
#                   the README and docs/ (but the add-on guide);
#   librenvola2     (component lib) the shared library, named for its
#                   SONAME librenvola.so.2, with its shlibs, symbols and
#                   ldconfig trigger (cmake/deb_library.sh finishes it);
#   librenvola-dev  (component dev) the headers, the .so link and the static
#                   library, the CMake and pkg-config files, the add-on
#                   guide (docs/addons.md, docs/snippets/) and examples/.
# The programs stay linked to the library's static layers (their start-up
# is a few milliseconds; the loader would add to it), so renvola needs no
# librenvola2.
# The Makefile's deb target configures build-deb/ for this (prefix /usr, so
# the multiarch libdir; Debian's hardening flags; a shared build;
# RENVOLA_DEBIAN_PACKAGE=ON).

# The newest released entry of CHANGELOG.md ("## [2.0] - 2026-12-23") dates
# the Debian changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md renvola_releases
     REGEX "^## \\[[0-9.]+\\] - [0-9]+-[0-9]+-[0-9]+$")
list(GET renvola_releases 0 renvola_release)
string(REGEX REPLACE "^## \\[([0-9.]+)\\] - (.*)$" "\\1" RENVOLA_RELEASE_VERSION "${renvola_release}")
string(REGEX REPLACE "^## \\[([0-9.]+)\\] - (.*)$" "\\2" RENVOLA_RELEASE_DATE "${renvola_release}")

set(renvola_maintainer "Renvola developers <renvola@example.org>")

# The run-time package is named for the SONAME (librenvola.so.2).
set(renvola_lib_package librenvola${PROJECT_VERSION_MAJOR})

if(RENVOLA_DEBIAN_PACKAGE)
  if(NOT BUILD_SHARED_LIBS)
    message(FATAL_ERROR "the Debian packages come from a shared build "
                        "(BUILD_SHARED_LIBS=ON), which installs both libraries")
  endif()
  if(NOT RENVOLA_RELEASE_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md's newest release is ${RENVOLA_RELEASE_VERSION}, "
                        "the project is ${PROJECT_VERSION}")
  endif()
  # Both programs carry their own copy of the C++ runtime
  # (cmake/static_runtime.cmake), so their package names the source
  # packages of the static archives the compiler links into them, each at
  # the version installed now, in Built-Using (Debian policy 7.8): a fix to
  # those libraries is then known to need a rebuild of renvola. (Debian's
  # compilers: the archives of another compiler belong to no package, and
  # the packages are not made.)
  include(${PROJECT_SOURCE_DIR}/cmake/static_runtime.cmake)
  set(renvola_built_using)
  if(RENVOLA_STATIC_RUNTIME)
    foreach(option -print-file-name=libstdc++.a -print-libgcc-file-name -print-file-name=libgcc_eh.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${option} OUTPUT_VARIABLE archive
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      file(REAL_PATH "${archive}" archive)
      # "libstdc++-12-dev:amd64: /usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.a"
      execute_process(COMMAND dpkg-query -S "${archive}" OUTPUT_VARIABLE owner
                      RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(failed OR NOT owner MATCHES "^([^:, ]+)")
        message(FATAL_ERROR "${archive}, which the programs link statically, belongs to no "
                            "Debian package, so that their Built-Using field cannot name it")
      endif()
      execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})"
                              ${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND renvola_built_using "${source}")
    endforeach()
    list(REMOVE_DUPLICATES renvola_built_using)
    list(JOIN renvola_built_using ", " CPACK_RENVOLA_PROGRAMS_BUILT_USING)
    # CPack has no setting for the field: it is added once the packages are
    # made.
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_built_using.cmake)
  endif()
  execute_process(COMMAND date -u -R -d "${RENVOLA_RELEASE_DATE} 00:00 UTC"
                  OUTPUT_VARIABLE renvola_release_rfc2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(renvola_deb_dir ${PROJECT_BINARY_DIR}/debian)
  file(WRITE ${renvola_deb_dir}/changelog
"renvola (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; what it brings is in CHANGELOG.md beside this file
    (renvola) and in the README.

 -- ${renvola_maintainer}  ${renvola_release_rfc2822}
")
  execute_process(COMMAND sh -c "gzip -9n <changelog >changelog.gz"
                  WORKING_DIRECTORY ${renvola_deb_dir} COMMAND_ERROR_IS_FATAL ANY)
  foreach(pair "programs;renvola" "lib;${renvola_lib_package}" "dev;librenvola-dev")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${renvola_deb_dir}/changelog.gz
            COMPONENT ${component}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  endforeach()
  # Stripped as dh_strip does: CPack's strip leaves the .comment and .note
  # sections in the programs and the debug information in the archive.
  # (A shared library loses its symbol table too, as --strip-unneeded
  # leaves what the dynamic linker needs.)
  foreach(pair "programs;--strip-debug;${CMAKE_INSTALL_BINDIR}/renvola;${CMAKE_INSTALL_BINDIR}/nodeclaim"
               "lib;--strip-unneeded;${CMAKE_INSTALL_LIBDIR}/librenvola.so.${PROJECT_VERSION}"
               "dev;--strip-debug;${CMAKE_INSTALL_LIBDIR}/librenvola.a")
    list(POP_FRONT pair component how)
    install(CODE "
      foreach(f ${pair})
        execute_process(COMMAND ${CMAKE_STRIP} ${how} --remove-section=.comment
                                --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()" COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME renvola)
set(CPACK_PACKAGE_VENDOR "Renvola developers")
set(CPACK_PACKAGE_CONTACT "${renvola_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${renvola_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs lib dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE renvola)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME renvola)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
"Quorlex! v4 patch utility and node allocation tool
renvola patches the Quorlex! v4 main executable once, in place, and
refuses while the board runs. nodeclaim runs a command, such as a board
session in DOSBox, on a free node of a multi-node installation.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${renvola_lib_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIB_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_LIB_DESCRIPTION
"Quorlex! add-on support library
The C++17 library that add-ons of the Quorlex! board build on: checked
file operations with an error log, record files and locks, node identity
and automatic node allocation, and a session face over them. This package
holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME librenvola-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${renvola_lib_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"Quorlex! add-on support library (development files)
The C++17 library that add-ons of the Quorlex! board build on: checked
file operations with an error log, record files and locks, node identity
and automatic node allocation. This package holds the headers, the link
to the shared library and the static library, their CMake and pkg-config
files, the guide to writing an add-on with its snippets, and two example
add-ons.")
include(CPack)
