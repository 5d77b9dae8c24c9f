# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the C++ table of the resources that the Windows resource script names, so that the Linux
# build carries the same files. Run as: cmake -DRC=<script> -DOUTPUT=<file.cpp> -P embed_resources.cmake
file(STRINGS "${RC}" lines)
get_filename_component(rc_dir "${RC}" DIRECTORY)
set(entries "")
set(arrays "")
set(index 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9]+)[ \t]+(ABOUT|BITMAP)[ \t]+\"([^\"]+)\"")
    continue()
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(path "${rc_dir}/${CMAKE_MATCH_3}")
  file(READ "${path}" hex HEX)
  if(type STREQUAL "BITMAP")
    string(SUBSTRING "${hex}" 28 -1 hex)  # Windows keeps a bitmap without its file header
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char Resource${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${type}\", ${id}, std::string_view(Resource${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Written by the build from the resource script; do not edit.
#include \"platform/posix/embedded_resources.h\"

namespace platform::posix {

namespace {

${arrays}
const EmbeddedResource Table[] = {
${entries}    {\"\", 0, {}},
};

}  // namespace

std::span<const EmbeddedResource> EmbeddedResources() { return {Table, std::size(Table) - 1}; }

}  // namespace platform::posix
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
