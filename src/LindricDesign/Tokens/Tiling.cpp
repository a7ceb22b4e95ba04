/*
 * Works out a grid's column count from the tiles that fit side by side, then lowers it where that
 * evens out the rows.
 */
#include "LindricDesign/Tokens/Tiling.h"

#include "LindricDesign/Tokens/Metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lindric::Tiling {

int columns(int n, double width, double gap)
{
    // k tiles need k minimum widths but k - 1 gaps, so one gap is added to the width before
    // dividing.
    const double q = (width + gap) / (gap + Metrics::tileMinWidth);
    // Clamp before converting: NaN and out-of-range values are undefined for a cast.
    std::int64_t fit;
    if (std::isnan(q))
        fit = 1;
    else if (q >= double(std::numeric_limits<int>::max()))
        fit = maxColumns;
    else if (q <= double(std::numeric_limits<int>::min()))
        fit = 1;
    else
        fit = std::int64_t(std::trunc(q));
    fit = std::clamp<std::int64_t>(fit, 1, maxColumns);

    const std::int64_t count = n;
    // Five tiles with room for four take two rows, and five over two rows need three columns: 3 +
    // 2 instead of 4 + 1. With n at 0 both values are raised to 1.
    const std::int64_t rows = std::max<std::int64_t>(1, (count + fit - 1) / fit);
    const std::int64_t cols = std::max<std::int64_t>(1, (count + rows - 1) / rows);
    return int(std::min<std::int64_t>(cols, maxColumns));
}

} // namespace lindric::Tiling
