# make deb, run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS,
# set in cmake/debian.cmake): adds the Built-Using field that
# CPACK_RENVOLA_PROGRAMS_BUILT_USING holds to the programs' package, which
# CPack cannot write itself. The package is unpacked and built again as it
# was, owned by root, its control file gaining the one field.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(root "${deb}.root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${root}/DEBIAN/control" control)
  if(control MATCHES "\nBuilt-Using:")
    message(FATAL_ERROR "${name} has a Built-Using field already")
  endif()
  string(REPLACE "\nDescription:"
                 "\nBuilt-Using: ${CPACK_RENVOLA_PROGRAMS_BUILT_USING}\nDescription:"
                 control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${root}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
  message(STATUS "${name}: Built-Using: ${CPACK_RENVOLA_PROGRAMS_BUILT_USING}")
  set(found ON)
endforeach()
if(NOT found)
  message(FATAL_ERROR "no ${CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME} package among ${CPACK_PACKAGE_FILES}")
endif()
