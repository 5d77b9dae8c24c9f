// SPDX-License-Identifier: GPL-2.0-or-later
// The stretched copy of a black and white picture, as the Windows console window gets it.
#include "platform/posix/bitmap_stretch.h"

#include <cstdint>
#include <vector>

namespace platform::posix {

namespace {

// The source pixels [first, last) that fall on one target pixel along one direction.
struct Span {
  int first = 0;
  int last = 0;
};

// Shrinking, source pixel s falls on target pixel floor(s * target / source): every source pixel
// lands on exactly one target pixel. Enlarging, target pixel t shows source pixel
// floor(t * source / target).
std::vector<Span> SpansAlong(int source, int target) {
  std::vector<Span> spans(static_cast<std::size_t>(target));
  const std::int64_t from = source;
  const std::int64_t to = target;
  for (std::int64_t t = 0; t < to; ++t) {
    Span& span = spans[static_cast<std::size_t>(t)];
    if (target <= source) {
      span.first = static_cast<int>((t * from + to - 1) / to);
      span.last = static_cast<int>(((t + 1) * from + to - 1) / to);
    } else {
      span.first = static_cast<int>(t * from / to);
      span.last = span.first + 1;
    }
  }
  return spans;
}

}  // namespace

MonochromeBitmap StretchBlackOnWhite(const MonochromeBitmap& source, int width, int height) {
  MonochromeBitmap target(width, height);
  if (source.Empty() || target.Empty()) return target;

  // Across first: each source row narrowed (or widened) to the target width.
  const std::vector<Span> columns = SpansAlong(source.width, target.width);
  MonochromeBitmap across(target.width, source.height);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < target.width; ++x) {
      bool isBlack = false;
      for (int s = columns[x].first; s < columns[x].last && !isBlack; ++s) isBlack = source.IsBlack(s, y);
      across.SetBlack(x, y, isBlack);
    }
  }
  // Then down.
  const std::vector<Span> rows = SpansAlong(source.height, target.height);
  for (int y = 0; y < target.height; ++y) {
    for (int x = 0; x < target.width; ++x) {
      bool isBlack = false;
      for (int s = rows[y].first; s < rows[y].last && !isBlack; ++s) isBlack = across.IsBlack(x, s);
      target.SetBlack(x, y, isBlack);
    }
  }
  return target;
}

}  // namespace platform::posix
