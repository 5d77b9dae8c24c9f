# SPDX-License-Identifier: GPL-2.0-or-later
# Which generation of libgpiod a header belongs to: 2.0 changed every call that the GPIO port library
# makes, so each generation has a backend of its own (gpio/libgpiod1.cpp, gpio/libgpiod2.cpp).

# Sets `out` to 1 (libgpiod 1.x, as Debian 12 has 1.6), 2 (2.x, as Debian 13 has 2.2) or 0 (neither,
# or no such file).
function(libgpiod_generation header out)
  set(generation 0)
  if(EXISTS "${header}")
    file(STRINGS "${header}" generation_2 REGEX "gpiod_chip_request_lines")
    file(STRINGS "${header}" generation_1 REGEX "gpiod_line_request_bulk_output")
    if(generation_2)
      set(generation 2)
    elseif(generation_1)
      set(generation 1)
    endif()
  endif()
  set(${out} ${generation} PARENT_SCOPE)
endfunction()

# Sets `out` to the version that the libgpiod.pc beside `library` states, or to the empty text where
# there is none.
function(libgpiod_version library out)
  get_filename_component(directory "${library}" DIRECTORY)
  set(version "")
  if(EXISTS "${directory}/pkgconfig/libgpiod.pc")
    file(STRINGS "${directory}/pkgconfig/libgpiod.pc" line REGEX "^Version:")
    string(REGEX REPLACE "^Version:[ \t]*" "" version "${line}")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
