// SPDX-License-Identifier: GPL-2.0-or-later
// What the clock's two digits and point show for a byte on the data lines: two 74LS47 decoders
// driving common-anode seven-segment digits, wired as the clock diagram shows. Plain C++.
#pragma once

#include <cstdint>

namespace simulator {

/// Segments a to g as bits 0 to 6 (a top, b upper right, c lower right, d bottom, e lower left,
/// f upper left, g middle), a set bit for a lit segment.
using Segments = std::uint8_t;

/// The segments that a 74LS47 lights for its input D C B A = `input` (0..15); higher bits ignored.
Segments DecoderSegments(unsigned input);

/// The tens decoder's input for a data byte: A, B, C from data bits 0..2, D tied low.
unsigned TensInput(std::uint8_t byte);

/// The ones decoder's input for a data byte: A to D from data bits 3..6.
unsigned OnesInput(std::uint8_t byte);

/// The tens digit's point: its cathode goes through R1 to pin 9 (data bit 7), so it lights while
/// the pin is low and sinks the current.
bool PointLit(std::uint8_t byte);

/// What the whole display shows for one byte.
struct Display {
  Segments tens;
  Segments ones;
  bool point;
};
Display DisplayFor(std::uint8_t byte);

}  // namespace simulator
