// SPDX-License-Identifier: GPL-2.0-or-later
// Small black and white pictures written as text for the tests: '#' black, '.' white, top row first.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

using PictureRows = std::vector<std::string>;

inline MonochromeBitmap PictureFromRows(const PictureRows& rows) {
  MonochromeBitmap picture(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.SetBlack(x, y, rows[y][x] == '#');
  }
  return picture;
}

inline PictureRows RowsOf(const MonochromeBitmap& picture) {
  PictureRows rows;
  for (int y = 0; y < picture.height; ++y) {
    std::string row;
    for (int x = 0; x < picture.width; ++x) row += picture.IsBlack(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace platform::posix
