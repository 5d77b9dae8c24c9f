// SPDX-License-Identifier: GPL-2.0-or-later
// Tessaline: a parallel-port clock driver. Everything is in the driver.
#include "program/driver.h"

int main(int argc, char** argv) { tessaline::RunTessaline(argc, argv); }
