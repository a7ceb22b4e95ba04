#pragma once

#include "Platform/Appearance/SystemColors.h"

#include <QColor>
#include <QPalette>

#include <array>

namespace lindric {

// The semantic colours of the interface.
enum class SemanticColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    windowBackground,
    textBackground,
    controlBackground, // cards and other raised surfaces
    accent,
};

// What the colours depend on: light or dark, and the user's accent colour.
struct Look {
    bool dark = false;
    QColor accent; // invalid: system blue
    bool reduceMotion = false;
    bool operator==(const Look &) const = default;
};

namespace Palette {

QColor system(SystemColor color, bool dark);
QColor semantic(SemanticColor color, const Look &look);
// The accent colour of a look: the user's accent, or system blue when none is set.
QColor accent(const Look &look);
// Mixes b into a by fraction t (0...1) in the OKLab perceptual colour space.
QColor mixPerceptual(const QColor &a, const QColor &b, double t);
// A QPalette whose roles carry the semantic colours of the look, so that
// standard widgets follow the appearance and the accent colour.
QPalette qpalette(const Look &look);

} // namespace Palette

} // namespace lindric
