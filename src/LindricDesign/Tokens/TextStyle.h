#pragma once

#include "LindricCore/Records.h"

#include <QFont>
#include <QString>

class QWidget;

namespace lindric {

// The type styles of the interface's text.
enum class TextStyle { display, title, heading, body, bodyStrong, detail, label, mono };

template <> struct EnumCases<TextStyle> {
    static constexpr std::array all{TextStyle::display, TextStyle::title,  TextStyle::heading,
                                    TextStyle::body,    TextStyle::bodyStrong, TextStyle::detail,
                                    TextStyle::label,   TextStyle::mono};
};

QString rawValue(TextStyle style);
inline QString id(TextStyle style) { return rawValue(style); }

namespace TextStyles {
// The font of a style: the system font (the fixed font for mono) at the style's
// pixel size and weight; the expanded width is approximated by stretching.
QFont font(TextStyle style);
// The style's pixel size at the default text size.
int pixelSize(TextStyle style);
// detail and label are drawn in the secondary colour.
bool isSecondary(TextStyle style);
// "26 semibold expanded", "13 regular", ...: how the style is described in captions.
QString caption(TextStyle style);
} // namespace TextStyles

// Applies a style to a widget: its font and, for secondary styles, the
// secondary label colour as its foreground, kept up to date when the
// appearance changes. Other styles leave the foreground alone.
void textStyle(QWidget *widget, TextStyle style);

} // namespace lindric
