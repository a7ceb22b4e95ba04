/*
 * Compile-time layout constants, inline so that all translation units including the header share
 * one definition.
 */
#pragma once

#include <QSizeF>

namespace lindric {

// Named sizes of the recurring pieces of the interface, in device-independent pixels.
namespace Metrics {

// Initialised by position, so reordering the fields would silently change the constants below:
// sidebarWidth{236, 200, 320} means ideal 236 within 200 to 320.
struct IdealMinMax {
    double ideal;
    double min;
    double max;
};
// For sizes without an upper bound.
struct IdealMin {
    double ideal;
    double min;
};

inline constexpr IdealMinMax sidebarWidth{236, 200, 320};
inline constexpr IdealMin focusTerminalWidth{720, 420};
inline constexpr IdealMin focusResultWidth{480, 320};
inline constexpr double tileMinWidth = 320;
inline constexpr double tileMinHeight = 240;
inline constexpr double tileHeaderHeight = 36;
inline constexpr QSizeF windowDefault{1280, 800};
inline constexpr QSizeF windowMinimum{960, 600};
inline constexpr double statusDot = 8;
inline constexpr double idleRing = 1.5;
inline constexpr double tileEdge = 1;
inline constexpr double tileEdgeStrong = 2;
// At Motion::beamSpeed, 400 px/s, a length of 160 passes a fixed point in 0.4 s.
inline constexpr double beamLength = 160;
inline constexpr double beamHalo = 4;
inline constexpr double needsYouGlow = 6;
inline constexpr double keyCap = 18;
inline constexpr double accessoryInset = 12;
inline constexpr double ideaTabHeight = 28;
inline constexpr double ideaTabMaxWidth = 200;
inline constexpr double resultChipHeight = 22;
inline constexpr double resultChipLabelMaxWidth = 180;
inline constexpr double promptWidth = 560;
inline constexpr double paletteWidth = 520;
inline constexpr double paletteListMaxHeight = 360;

} // namespace Metrics

} // namespace lindric
