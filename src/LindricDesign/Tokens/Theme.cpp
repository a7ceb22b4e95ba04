/*
 * Combines the desktop's appearance, an optional override and per-widget schemes into the look
 * that components paint with. Signals from Appearance lead to refresh, which stores the reported
 * values and emits changed when the effective look differs. setScheme marks a widget with a
 * dynamic property, and look(widget) finds the mark by walking up the parents, so children need
 * none of their own.
 */
#include "LindricDesign/Tokens/Theme.h"

#include "Platform/Appearance/Appearance.h"

#include <QApplication>
#include <QWidget>

namespace lindric {

Theme &Theme::shared()
{
    static Theme *theme = new Theme;
    return *theme;
}

Theme::Theme()
{
    Appearance &appearance = Appearance::shared();
    connect(&appearance, &Appearance::darkChanged, this, &Theme::refresh);
    connect(&appearance, &Appearance::accentColorChanged, this, &Theme::refresh);
    connect(&appearance, &Appearance::reduceMotionChanged, this, &Theme::refresh);
    refresh();
}

void Theme::installApplicationPalette()
{
    if (m_installsPalette)
        return;
    m_installsPalette = true;
    QApplication::setPalette(Palette::qpalette(look()));
    connect(this, &Theme::changed, this, [this] { QApplication::setPalette(Palette::qpalette(look())); });
}

Look Theme::look() const
{
    return m_override ? *m_override : m_look;
}

void Theme::setOverride(std::optional<Look> look)
{
    const Look before = this->look();
    m_override = std::move(look);
    if (this->look() != before)
        emit changed();
}

namespace {
constexpr const char *kSchemeProperty = "lindricScheme";
}

Look Theme::look(const QWidget *widget)
{
    Look base = shared().look();
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant scheme = w->property(kSchemeProperty);
        if (scheme.isValid()) {
            base.dark = Scheme(scheme.toInt()) == Scheme::dark;
            break;
        }
        // The window's own mark has been read by now; stopping here keeps a dialog from taking the
        // scheme of its parent window.
        if (w->isWindow())
            break;
    }
    return base;
}

void Theme::setScheme(QWidget *widget, std::optional<Scheme> scheme)
{
    if (!widget)
        return;
    const QVariant before = widget->property(kSchemeProperty);
    const QVariant after = scheme ? QVariant(int(*scheme)) : QVariant();
    if (before == after)
        return;
    // Set before look(widget) below, which reads it. An invalid QVariant removes the property.
    widget->setProperty(kSchemeProperty, after);
    if (scheme)
        widget->setPalette(Palette::qpalette(look(widget)));
    else
        widget->setPalette(QPalette());
    widget->update();
    // Sent after the palette is replaced, so secondary texts that recolour on this signal write
    // into the new palette.
    emit shared().schemeChanged(widget);
}

bool isDark(const QColor &color)
{
    if (!color.isValid())
        return true;
    const QColor c = color.toRgb();
    // Pure red gives 0.2126 and is dark; pure green gives 0.7152 and is not.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF() < 0.5;
}

void Theme::refresh()
{
    // Under an override the effective look stays the same and nothing is emitted, yet m_look is
    // kept current for when the override is lifted.
    const Look before = look();
    const Appearance &appearance = Appearance::shared();
    m_look = Look{appearance.isDark(), appearance.accentColor(), appearance.reduceMotion()};
    if (look() != before)
        emit changed();
}

} // namespace lindric
