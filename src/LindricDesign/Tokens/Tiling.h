#pragma once

namespace lindric {

// How many columns the session grid uses.
namespace Tiling {

inline constexpr int maxColumns = 4;

// Columns for n tiles in the given width with the given gap between columns:
// as many tiles of Metrics::tileMinWidth as fit (1...maxColumns), then evened
// out so the rows are as balanced as possible. Never fails; a width that is
// not a finite number is clamped (NaN and -inf give 1, +inf gives maxColumns).
int columns(int n, double width, double gap);

} // namespace Tiling

} // namespace lindric
