#pragma once

#include <array>
#include <string_view>

namespace lindric {

// Spacing steps, in device-independent pixels.
namespace Spacing {

inline constexpr double xxs = 2;
inline constexpr double xs = 4;
inline constexpr double s = 8;
inline constexpr double m = 12;
inline constexpr double l = 16;
inline constexpr double xl = 24;
inline constexpr double xxl = 32;

struct Step {
    std::string_view name;
    double value;
    bool operator==(const Step &) const = default;
};

// The steps from the smallest to the largest, named by their member names.
inline constexpr std::array<Step, 7> scale{{
    {"xxs", xxs}, {"xs", xs}, {"s", s}, {"m", m}, {"l", l}, {"xl", xl}, {"xxl", xxl},
}};

} // namespace Spacing

// Corner radii.
namespace Radius {
inline constexpr double small = 6;
inline constexpr double card = 16;
} // namespace Radius

} // namespace lindric
