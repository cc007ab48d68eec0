# make uninstall: removes what make install put under one prefix, by the
# record that install kept inside it (share/renvola/installed-files.txt),
# then the record and the folders this leaves empty, up to but not
# including the prefix. An install made before installs kept a record has
# only the build's install_manifest.txt: that is taken when every path in it
# lies under the prefix (it lists them without DESTDIR). Otherwise nothing
# is removed and the run fails.
#
#   cmake -DDESTDIR=... -DPREFIX=/abs/prefix -DMANIFEST=build/install_manifest.txt \
#         -P cmake/uninstall.cmake
set(ROOT "${DESTDIR}${PREFIX}")
set(record "${ROOT}/share/renvola/installed-files.txt")
set(files)
if(EXISTS "${record}")
  file(STRINGS "${record}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    # A record names files inside its prefix only.
    if(IS_ABSOLUTE "${line}" OR line MATCHES "(^|/)\\.\\.(/|$)")
      message(FATAL_ERROR "${record} names ${line}, which is not inside "
                          "${ROOT}: nothing removed")
    endif()
    list(APPEND files "${ROOT}/${line}")
  endforeach()
  list(APPEND files "${record}")
elseif(EXISTS "${MANIFEST}")
  file(STRINGS "${MANIFEST}" listed)
  foreach(file IN LISTS listed)
    string(FIND "${file}" "${PREFIX}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "no record of an install in ${ROOT} (${record}), and "
                          "${MANIFEST} is of an install elsewhere (${file}): "
                          "nothing removed")
    endif()
    list(APPEND files "${DESTDIR}${file}")
  endforeach()
else()
  message(FATAL_ERROR "no record of an install in ${ROOT} (${record}): "
                      "nothing removed")
endif()

set(folders)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
# Repeated until nothing changes: a parent goes once its children have gone.
list(REMOVE_DUPLICATES folders)
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(next)
  foreach(folder IN LISTS folders)
    string(FIND "${folder}/" "${ROOT}/" at)
    if(NOT at EQUAL 0 OR folder STREQUAL ROOT OR NOT IS_DIRECTORY "${folder}")
      continue()
    endif()
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
      get_filename_component(parent "${folder}" DIRECTORY)
      list(APPEND next "${parent}")
      set(changed TRUE)
    endif()
  endforeach()
  list(APPEND folders ${next})
  list(REMOVE_DUPLICATES folders)
endwhile()
