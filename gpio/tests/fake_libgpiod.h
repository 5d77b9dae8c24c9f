// SPDX-License-Identifier: GPL-2.0-or-later
// The system that a fake libgpiod shows, the same for the fake of either generation: its chips and
// their lines as the kernel keeps them, the faults to give, and what the backend left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fake_gpiod {

struct Line {
  bool used = false;     // held by some program
  std::string consumer;  // its name, as that program gave it
  bool output = false;
  int level = 0;
};

struct Chip {
  std::string path;
  std::string label;
  unsigned count = 54;
  std::map<unsigned, Line> lines;  // every line the test or a request touched
};

struct System {
  std::vector<Chip> chips;
  int infoErrno = 0;     // not 0: reading a chip's or a line's information fails with it
  int requestErrno = 0;  // not 0: a request that the kernel would grant fails with it
  int setErrno = 0;
  int getErrno = 0;
  int objects = 0;   // libgpiod's objects that the backend holds: made and not yet freed
  int requests = 0;  // requests of lines that reached the kernel
};

/// The one system of the running test; each test sets it afresh.
System& Fake();

/// The line of a chip by its path, made where the test or a request first touches it.
Line& LineOf(const std::string& path, unsigned offset);

}  // namespace fake_gpiod
