#pragma once

// The catalogue of named colour themes compiled in at build time (from the
// iTerm2 collection as packaged by @electerm/electerm-themes). Names match
// ignoring case, blanks, "-" and "_".

#include "Platform/Terminal/TerminalConfig.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace lindric {

struct CatalogueTheme {
    QString name;
    QColor background, foreground, cursor, cursorText, selection;
    std::array<QColor, 16> palette;

    // The light and dark configurations this theme converts to: the same
    // colours in both appearances.
    TerminalTheme pair() const;
    bool operator==(const CatalogueTheme &) const = default;
};

namespace TerminalThemeCatalogue {
std::optional<CatalogueTheme> find(const QString &name);
QStringList names();
QString normalized(const QString &name);
} // namespace TerminalThemeCatalogue

} // namespace lindric
