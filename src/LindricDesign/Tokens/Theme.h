#pragma once

#include "LindricDesign/Tokens/Palette.h"

#include <QObject>

class QWidget;

#include <optional>

namespace lindric {

// The look the design system paints with right now: light or dark, the accent
// colour and the Reduce Motion wish, as the desktop's appearance reports them.
// Emits changed() whenever any of them changes, so every component repaints.
//
// A part of a window can paint in a colour scheme of its own (a header drawn on a
// dark terminal inside a light window): setScheme() marks a widget, and look(widget)
// is the look of the nearest marked ancestor, else the desktop's. The components
// paint with look(this); popup menus keep the application's look.
class Theme : public QObject {
    Q_OBJECT
public:
    enum class Scheme { light, dark };

    static Theme &shared();

    Look look() const;
    // The look a widget paints with: its nearest ancestor's scheme (itself
    // included) over the desktop's look.
    static Look look(const QWidget *widget);
    static QColor color(const QWidget *widget, SemanticColor c) { return Palette::semantic(c, look(widget)); }
    // Gives the widget and everything inside it a scheme of its own (nullopt:
    // follow the desktop again), with its palette, and repaints it.
    static void setScheme(QWidget *widget, std::optional<Scheme> scheme);
    bool isDark() const { return look().dark; }
    bool reduceMotion() const { return look().reduceMotion; }
    QColor color(SemanticColor c) const { return Palette::semantic(c, look()); }
    QColor color(SystemColor c) const { return Palette::system(c, look().dark); }

    // Gives the application the palette of the look, now and after every change,
    // so standard widgets follow the appearance and the accent colour too.
    void installApplicationPalette();

    // Replaces what the desktop reports (tests, screenshots); nullopt returns to it.
    void setOverride(std::optional<Look> look);

signals:
    void changed();
    // The scheme of a widget (and so of everything inside it) changed.
    void schemeChanged(QWidget *root);

private:
    Theme();
    void refresh();

    Look m_look;
    std::optional<Look> m_override;
    bool m_installsPalette = false;
};

// Whether a colour is dark (its sRGB luminance below one half); a colour that
// is not valid counts as dark.
bool isDark(const QColor &color);

} // namespace lindric
