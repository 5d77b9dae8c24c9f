# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-compiling Tessaline for 64-bit ARM Linux (the Raspberry Pi 3 and later) with Debian's
# aarch64-linux-gnu compilers, against the arm64 libraries installed beside the machine's own
# (dpkg --add-architecture arm64). The built programs run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# The arm64 libraries are in the multiarch directories, never in the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
