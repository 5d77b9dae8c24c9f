// SPDX-License-Identifier: GPL-2.0-or-later
// The clock's decoders and point, as the circuit lights them.
#include "simulator/seven_segment.h"

namespace simulator {

namespace {

constexpr Segments A = 1 << 0, B = 1 << 1, C = 1 << 2, D = 1 << 3, E = 1 << 4, F = 1 << 5, G = 1 << 6;

// The 74LS47 function table (the decoder's data sheet, "function table" and its figure of the
// resultant displays), with lamp test and ripple-blanking input high as the clock wires them. Its
// own shapes: 6 without the top bar, 9 without the bottom bar; 10 to 14 light the partial glyphs
// that the chip's logic happens to give; 15 lights nothing.
constexpr Segments FunctionTable[16] = {
    A | B | C | D | E | F,      // 0
    B | C,                      // 1
    A | B | D | E | G,          // 2
    A | B | C | D | G,          // 3
    B | C | F | G,              // 4
    A | C | D | F | G,          // 5
    C | D | E | F | G,          // 6, no top bar
    A | B | C,                  // 7
    A | B | C | D | E | F | G,  // 8
    A | B | C | F | G,          // 9, no bottom bar
    D | E | G,                  // 10
    C | D | G,                  // 11
    B | F | G,                  // 12
    A | D | F | G,              // 13
    D | E | F | G,              // 14
    0,                          // 15, blank
};

}  // namespace

Segments DecoderSegments(unsigned input) { return FunctionTable[input & 0x0F]; }

unsigned TensInput(std::uint8_t byte) { return byte & 0x07u; }

unsigned OnesInput(std::uint8_t byte) { return (byte >> 3) & 0x0Fu; }

bool PointLit(std::uint8_t byte) { return (byte & 0x80u) == 0; }

Display DisplayFor(std::uint8_t byte) {
  return Display{DecoderSegments(TensInput(byte)), DecoderSegments(OnesInput(byte)), PointLit(byte)};
}

}  // namespace simulator
