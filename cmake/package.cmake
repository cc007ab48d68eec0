# The installed package: the library add-ons link (Renvola::support), its
# public headers, the CMake and pkg-config files, beside the programs and
# their manual pages installed above; and the Debian package made from the
# same install rules (make deb).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The multinode layer sits on the support layer and the platform layers
# under both; an add-on gets one library holding all their objects: no
# link order to get right, and one file to install. The layers' own
# objects are reused, not compiled again. The layers are the library
# targets reachable from the face (renvola_addon, over renvola_supportlib)
# through the links each folder declares, so a new layer below joins
# without an edit here.
set(renvola_layers)
set(renvola_pending renvola_addon)
while(renvola_pending)
  list(POP_FRONT renvola_pending target)
  get_target_property(type ${target} TYPE)
  set(links)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    list(APPEND renvola_layers ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(link IN LISTS links)
    if(TARGET ${link} AND link MATCHES "^renvola_" AND
       NOT link IN_LIST renvola_layers AND NOT link IN_LIST renvola_pending)
      list(APPEND renvola_pending ${link})
    endif()
  endforeach()
endwhile()
add_library(renvola_package)
foreach(layer IN LISTS renvola_layers)
  target_sources(renvola_package PRIVATE $<TARGET_OBJECTS:${layer}>)
endforeach()
set_target_properties(renvola_package PROPERTIES
  OUTPUT_NAME renvola
  EXPORT_NAME support
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# The installed headers include each other, and add-ons include them, as
# <renvola/...>: only include/ goes on the path, so an add-on's own
# "support/status.h" can never stand in for one of them.
target_include_directories(renvola_package INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(renvola_package INTERFACE cxx_std_17)
add_library(Renvola::support ALIAS renvola_package)

# A shared build installs the static library beside the shared one, as a
# distribution's -dev package has both: Renvola::support links the shared
# library (and -lrenvola finds it first), Renvola::support_static the
# archive. The same objects serve both. (Not for Windows, where the import
# library would take the archive's name.)
get_target_property(renvola_package_type renvola_package TYPE)
set(renvola_package_targets renvola_package)
if(renvola_package_type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
  add_library(renvola_package_static STATIC)
  foreach(layer IN LISTS renvola_layers)
    target_sources(renvola_package_static PRIVATE $<TARGET_OBJECTS:${layer}>)
  endforeach()
  set_target_properties(renvola_package_static PROPERTIES
    OUTPUT_NAME renvola
    EXPORT_NAME support_static)
  target_include_directories(renvola_package_static INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(renvola_package_static INTERFACE cxx_std_17)
  list(APPEND renvola_package_targets renvola_package_static)
endif()

# The installed headers are the files of include/renvola/, the units' API
# and the types it takes, and the face over it (addon/): the status block,
# the checked and retrying files, the memory helpers, the error log and
# texts, record files, record locks and their status, node identity and
# allocation, the retry policy, multitasker detection and the idle delay,
# the start-up, the exit chain, file variables, bounded texts, the date,
# time and text helpers, the console, the DOS types they take
# (platform/dos_types.h), and the generated version header. Everything
# else (the DOS services, the host, the screen) stays private in src/, so
# it can change without breaking add-ons. This one list is what is
# installed, what make docs documents and what the shared library may
# export (the exports case of tests/packaging/sdk_test.py).
file(GLOB_RECURSE renvola_public_headers CONFIGURE_DEPENDS
     LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/include/renvola/*)
list(SORT renvola_public_headers)
list(APPEND renvola_public_headers ${PROJECT_BINARY_DIR}/generated/renvola/version.h)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/renvola COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/generated/renvola/version.h COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/renvola)

# The shared library exports what the installed headers declare and nothing
# else: the layers' objects are compiled with hidden visibility (see
# CMakeLists.txt), each installed header makes its own declarations
# visible (#pragma GCC visibility), and the version script keeps the
# standard library's template code that the compiler copies into the
# library local.
if(renvola_package_type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
  target_link_options(renvola_package PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/renvola.map")
  set_target_properties(renvola_package PROPERTIES
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/renvola.map)
endif()

set(renvola_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Renvola)
# The shared library itself (librenvola.so.2 and its file) is the
# component lib, the run-time package; its link librenvola.so, for the
# linker, goes with the development files.
install(TARGETS ${renvola_package_targets} EXPORT RenvolaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
                NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(EXPORT RenvolaTargets NAMESPACE Renvola:: COMPONENT dev
        DESTINATION ${renvola_cmake_dir})
configure_package_config_file(cmake/RenvolaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/RenvolaConfig.cmake
  INSTALL_DESTINATION ${renvola_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RenvolaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RenvolaConfig.cmake
              ${PROJECT_BINARY_DIR}/RenvolaConfigVersion.cmake
        DESTINATION ${renvola_cmake_dir} COMPONENT dev)

# renvola.pc finds the prefix from its own folder (${pcfiledir}), so an
# install moved, unpacked elsewhere (dpkg -x, dpkg --root) or reached
# through PKG_CONFIG_PATH alone still gives the right flags.
file(RELATIVE_PATH RENVOLA_PC_PREFIX_FROM_PCFILEDIR
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/renvola.pc.in ${PROJECT_BINARY_DIR}/renvola.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/renvola.pc COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The reference of the public headers (make docs): doxygen over the same
# list of headers that is installed, failing on any undocumented name.
list(JOIN renvola_public_headers " " RENVOLA_DOXYGEN_INPUT)
configure_file(cmake/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
find_program(RENVOLA_DOXYGEN doxygen)
if(RENVOLA_DOXYGEN)
  add_custom_target(docs
    COMMAND ${RENVOLA_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "HTML reference of the public headers in ${PROJECT_BINARY_DIR}/docs/html"
    VERBATIM)
endif()

# The manual pages, compressed as Debian policy wants them (man reads them
# so everywhere).
set(renvola_man_pages)
if(NOT WIN32)
  foreach(page renvola.1 nodeclaim.1)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "gzip -9n <'${PROJECT_SOURCE_DIR}/man/${page}' >'${PROJECT_BINARY_DIR}/man/${page}.gz'"
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
      VERBATIM)
    list(APPEND renvola_man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${renvola_man_pages})
  install(FILES ${renvola_man_pages} COMPONENT programs
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

option(RENVOLA_DEBIAN_PACKAGE "Install the Debian copyright and changelog files" OFF)

# The programs' documentation: the README, docs/ (which the manual pages
# point to), the change log and the licence; add-on authors get the
# examples beside their own copy of the licence.
# (The Debian packages carry the licence in their copyright files.)
install(FILES README.md CHANGELOG.md COMPONENT programs
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/renvola)
if(NOT RENVOLA_DEBIAN_PACKAGE)
  install(FILES LICENSE COMPONENT programs
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/renvola)
  install(FILES LICENSE COMPONENT dev
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/librenvola-dev)
endif()
# The guide to writing an add-on and its snippets go with the development
# files, beside examples/ (the guide names them docs/snippets/ and
# examples/, relative to share/doc/librenvola-dev/).
install(DIRECTORY docs/ COMPONENT programs
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/renvola/docs
        PATTERN addons.md EXCLUDE PATTERN snippets EXCLUDE)
install(FILES docs/addons.md COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/librenvola-dev/docs)
install(DIRECTORY docs/snippets COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/librenvola-dev/docs)
install(DIRECTORY examples/ COMPONENT dev
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/librenvola-dev/examples)

include(cmake/debian.cmake)
