#pragma once

#include "LindricDesign/Tokens/Palette.h"

#include <QObject>

#include <optional>

namespace lindric {

// The look the design system paints with right now: light or dark, the accent
// colour and the Reduce Motion wish, as the desktop's appearance reports them.
// Emits changed() whenever any of them changes, so every component repaints.
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme &shared();

    Look look() const;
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

private:
    Theme();
    void refresh();

    Look m_look;
    std::optional<Look> m_override;
    bool m_installsPalette = false;
};

} // namespace lindric
