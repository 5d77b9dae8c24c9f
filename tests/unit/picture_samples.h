// SPDX-License-Identifier: GPL-2.0-or-later
// Small pictures that catch the edges of the image encoders: single pixels, runs, rows and bands
// cut off by the picture's edge, and one large enough to need several pieces.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "picture_text.h"

namespace platform::posix {

struct PictureSample {
  const char* name;
  MonochromeBitmap picture;
};

// The name stands for the sample in the test list and in reports.
inline void PrintTo(const PictureSample& sample, std::ostream* out) { *out << sample.name; }

inline MonochromeBitmap Speckled(int width, int height) {
  MonochromeBitmap picture(width, height);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      picture.SetBlack(x, y, (state >> 16) % 3 == 0);
    }
  }
  return picture;
}

inline std::vector<PictureSample> PictureSamples() {
  return {
      {"OneBlackPixel", PictureFromRows({"#"})},
      {"OneWhitePixel", PictureFromRows({"."})},
      {"RowsAndBandsCutByTheEdge",
       PictureFromRows({"#........#", ".#......#.", "..#....#..", "...#..#...", "....##....", "....##....",
                        "...#..#...", "..#....#..", ".#......#."})},
      {"LongRunsOfBothColours",
       PictureFromRows({"###################.....................#", "#.....................###################",
                        "........................................."})},
      {"AllBlackBand", PictureFromRows({"#####", "#####", "#####", "#####", "#####", "#####", "#####"})},
      {"LargeSpeckled", Speckled(601, 900)},
  };
}

}  // namespace platform::posix
