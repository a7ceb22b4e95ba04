/*
 * Turns a text style into a font and applies it to widgets, with a muted foreground for the
 * secondary ones. TextStyles::font starts from a system font and takes its size from pixelSize;
 * textStyle puts that font on a widget and, for detail and label, colours its palette through
 * paintSecondary. A dynamic property on the widget records whether its current style is secondary,
 * and the handlers connected to Theme consult it before repainting.
 */
#include "LindricDesign/Tokens/TextStyle.h"

#include "LindricDesign/Tokens/Theme.h"

#include <QFontDatabase>
#include <QPointer>
#include <QWidget>

namespace lindric {

QString rawValue(TextStyle style)
{
    switch (style) {
    case TextStyle::display: return QStringLiteral("display");
    case TextStyle::title: return QStringLiteral("title");
    case TextStyle::heading: return QStringLiteral("heading");
    case TextStyle::body: return QStringLiteral("body");
    case TextStyle::bodyStrong: return QStringLiteral("bodyStrong");
    case TextStyle::detail: return QStringLiteral("detail");
    case TextStyle::label: return QStringLiteral("label");
    case TextStyle::mono: return QStringLiteral("mono");
    }
    return {};
}

// body and bodyStrong share a size, so switching between them changes the weight alone.
int TextStyles::pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::display: return 26;
    case TextStyle::title: return 22;
    case TextStyle::heading: return 15;
    case TextStyle::body:
    case TextStyle::bodyStrong: return 13;
    case TextStyle::detail: return 12;
    case TextStyle::label: return 11;
    case TextStyle::mono: return 12;
    }
    return 13;
}

QFont TextStyles::font(TextStyle style)
{
    QFont f = QFontDatabase::systemFont(style == TextStyle::mono ? QFontDatabase::FixedFont
                                                                 : QFontDatabase::GeneralFont);
    // Overrides the size that came with the system font, so the desktop's font size setting has no
    // effect here.
    f.setPixelSize(pixelSize(style));
    switch (style) {
    case TextStyle::display:
        f.setWeight(QFont::DemiBold);
        f.setStretch(QFont::SemiExpanded);
        break;
    case TextStyle::title: f.setWeight(QFont::Bold); break;
    case TextStyle::heading:
    case TextStyle::bodyStrong:
    case TextStyle::label: f.setWeight(QFont::DemiBold); break;
    case TextStyle::body:
    case TextStyle::detail:
    case TextStyle::mono: f.setWeight(QFont::Normal); break;
    }
    return f;
}

bool TextStyles::isSecondary(TextStyle style)
{
    return style == TextStyle::detail || style == TextStyle::label;
}

// Written out by hand from pixelSize, font and isSecondary; a change to one of them needs the
// matching text here.
QString TextStyles::caption(TextStyle style)
{
    switch (style) {
    case TextStyle::display: return QStringLiteral("26 semibold expanded");
    case TextStyle::title: return QStringLiteral("22 bold");
    case TextStyle::heading: return QStringLiteral("15 semibold");
    case TextStyle::body: return QStringLiteral("13 regular");
    case TextStyle::bodyStrong: return QStringLiteral("13 semibold");
    case TextStyle::detail: return QStringLiteral("12 regular, secondary");
    case TextStyle::label: return QStringLiteral("11 semibold, secondary");
    case TextStyle::mono: return QStringLiteral("12 monospaced");
    }
    return {};
}

namespace {

constexpr const char *kSecondaryTracker = "lindricSecondaryForeground";

// Starts from the widget's present palette so its other roles survive. Three roles are set because
// labels, text fields and buttons draw their text with different ones.
void paintSecondary(QWidget *widget)
{
    QPalette p = widget->palette();
    const QColor c = Theme::color(widget, SemanticColor::secondaryLabel);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    widget->setPalette(p);
}

} // namespace

void textStyle(QWidget *widget, TextStyle style)
{
    if (!widget)
        return;
    widget->setFont(TextStyles::font(style));
    const bool tracked = widget->property(kSecondaryTracker).isValid();
    // The handlers below read this flag when the signal arrives, so a widget moved to a plain
    // style is no longer repainted although its connections remain.
    widget->setProperty(kSecondaryTracker, TextStyles::isSecondary(style));
    if (!TextStyles::isSecondary(style))
        return;
    paintSecondary(widget);
    // Follow appearance changes, once per widget.
    if (tracked)
        return;
    // The widget is the connection's context, so Qt drops the connection when the widget is
    // destroyed.
    QObject::connect(&Theme::shared(), &Theme::changed, widget, [w = QPointer<QWidget>(widget)] {
        if (w && w->property(kSecondaryTracker).toBool())
            paintSecondary(w);
    });
    QObject::connect(&Theme::shared(), &Theme::schemeChanged, widget,
                     [w = QPointer<QWidget>(widget)](QWidget *root) {
                         // isAncestorOf is false for the widget itself, hence the separate test;
                         // widgets outside the part whose scheme changed are left alone.
                         if (w && w->property(kSecondaryTracker).toBool() && (root == w || root->isAncestorOf(w)))
                             paintSecondary(w);
                     });
}

} // namespace lindric
