#pragma once

#include <QRgb>

namespace lindric {

// The desktop's named colours, each with a light and a dark value. The design system's
// palette and the terminal engines both draw from this one table.
enum class SystemColor { red, orange, yellow, green, mint, teal, cyan, blue, indigo, purple, pink, brown, gray };

struct SystemColorPair {
    QRgb light;
    QRgb dark;
};

constexpr SystemColorPair systemColorPair(SystemColor c)
{
    switch (c) {
    case SystemColor::red: return {0xFFFF3B30, 0xFFFF453A};
    case SystemColor::orange: return {0xFFFF9500, 0xFFFF9F0A};
    case SystemColor::yellow: return {0xFFFFCC00, 0xFFFFD60A};
    case SystemColor::green: return {0xFF34C759, 0xFF30D158};
    case SystemColor::mint: return {0xFF00C7BE, 0xFF63E6E2};
    case SystemColor::teal: return {0xFF30B0C7, 0xFF40C8E0};
    case SystemColor::cyan: return {0xFF32ADE6, 0xFF64D2FF};
    case SystemColor::blue: return {0xFF007AFF, 0xFF0A84FF};
    case SystemColor::indigo: return {0xFF5856D6, 0xFF5E5CE6};
    case SystemColor::purple: return {0xFFAF52DE, 0xFFBF5AF2};
    case SystemColor::pink: return {0xFFFF2D55, 0xFFFF375F};
    case SystemColor::brown: return {0xFFA2845E, 0xFFAC8E68};
    case SystemColor::gray: return {0xFF8E8E93, 0xFF98989D};
    }
    return {0xFF000000, 0xFFFFFFFF};
}

} // namespace lindric
