# SPDX-License-Identifier: GPL-2.0-or-later
# CPack's settings for one generator at a time: the installer is named apart from the zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
