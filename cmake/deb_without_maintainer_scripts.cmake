# SPDX-License-Identifier: GPL-2.0-or-later
# Run by cpack after it has built the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives every package with a shared object under /usr/lib a postinst and a postrm that run
# ldconfig, also for the port library in the program's private directory, which ldconfig never
# reads. The package needs no maintainer script at all, and without a postrm `apt remove` leaves
# no record of it behind, so the two are taken out again; the files and their md5sums stay as
# they are.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.contents")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
