# make install, after cmake --install: keeps the record of what this install
# put under the prefix inside the prefix itself (share/renvola/), so that
# make uninstall with the same PREFIX removes exactly that, whatever was
# installed elsewhere since and whether or not build/ is still there. A
# second install to the same prefix replaces the record. The paths are kept
# relative to the prefix (the manifest lists them under PREFIX, without
# DESTDIR).
#
#   cmake -DDESTDIR=... -DPREFIX=/abs/prefix -DMANIFEST=build/install_manifest.txt \
#         -P cmake/install_record.cmake
set(record "${DESTDIR}${PREFIX}/share/renvola/installed-files.txt")
file(STRINGS "${MANIFEST}" files)
set(lines "# What make install put under this prefix. make uninstall with the same\n"
          "# PREFIX removes these files (relative to the prefix) and this record.\n")
foreach(file IN LISTS files)
  string(FIND "${file}" "${PREFIX}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${file} was installed outside ${PREFIX}")
  endif()
  string(LENGTH "${PREFIX}/" skip)
  string(SUBSTRING "${file}" ${skip} -1 relative)
  list(APPEND lines "${relative}\n")
endforeach()
file(WRITE "${record}" ${lines})
