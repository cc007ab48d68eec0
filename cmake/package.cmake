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
# The headers include each other from the source root ("support/status.h")
# and the version header as "renvola/version.h"; installed, both roots are
# under include/.
target_include_directories(renvola_package INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/renvola>)
target_compile_features(renvola_package INTERFACE cxx_std_17)
add_library(Renvola::support ALIAS renvola_package)

# What an add-on needs: the status block and open modes, the checked and
# retrying file operations, the error log and error texts, the record file
# and record locks, the node identity, the retry policy, multitasker
# detection and the idle delay, and every unit's start-up and the program's
# end; and the face over them (addon/). The rest stays private, so it can
# change without breaking add-ons.
set(renvola_public_headers
  platform/text.h
  platform/text_helpers.h
  platform/dos/dos.h
  platform/host/host.h
  platform/rtl/file_var.h
  platform/rtl/console.h
  platform/rtl/exit_chain.h
  platform/screen/screen.h
  platform/isam/isam.h
  support/status.h
  support/checked_file.h
  support/retry_file.h
  support/error_log.h
  support/error_text.h
  multinode/retry_policy.h
  multinode/isam_lock.h
  multinode/record_file.h
  multinode/auto_node.h
  multinode/node_identity.h
  multinode/multitasker.h
  multinode/start_up.h
  addon/result.h
  addon/session.h
  addon/record_file.h)
foreach(header IN LISTS renvola_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/renvola/${folder})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/renvola/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/renvola)

set(renvola_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Renvola)
install(TARGETS renvola_package EXPORT RenvolaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT RenvolaTargets NAMESPACE Renvola::
        DESTINATION ${renvola_cmake_dir})
configure_package_config_file(cmake/RenvolaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/RenvolaConfig.cmake
  INSTALL_DESTINATION ${renvola_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RenvolaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RenvolaConfig.cmake
              ${PROJECT_BINARY_DIR}/RenvolaConfigVersion.cmake
        DESTINATION ${renvola_cmake_dir})

install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# renvola.pc names the prefix it is installed under, which is known only at
# install time (cmake --install --prefix, the Debian package's /usr).
install(CODE "
  set(RENVOLA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/renvola.pc.in\"
                 \"${PROJECT_BINARY_DIR}/renvola.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/renvola.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# make deb: one package with both programs, their manual pages and the
# library's development files; its dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME renvola)
set(CPACK_PACKAGE_VENDOR "Renvola developers")
set(CPACK_PACKAGE_CONTACT "Renvola developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quorlex! v4 patch utility, node allocation tool and add-on support library")
set(CPACK_PACKAGE_DESCRIPTION
    "renvola patches the Quorlex! v4 main executable once, in place.
nodeclaim runs a command on a free node of a multi-node installation.
The support library (headers, static library, CMake and pkg-config files)
is what add-ons of the board build on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
