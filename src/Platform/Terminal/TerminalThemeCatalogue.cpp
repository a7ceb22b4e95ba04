/*
 * Turns compiled-in theme text into colour sets on request. A lookup folds the asked name to a
 * key, takes the entry's position from an index built on first use, and decodes the "key=value"
 * lines of that one entry. Decoded themes are not kept, so each successful find() parses its entry
 * again. The index and find() must fold names with the same normalized(), or lookups miss.
 */
#include "Platform/Terminal/TerminalThemeCatalogue.h"

#include <QHash>

#include <cstddef>

namespace lindric::themedata {
struct Entry {
    const char *name;
    const char *colours;
};
extern const Entry entries[];
extern const std::size_t entryCount;
} // namespace lindric::themedata

namespace lindric {

namespace {

// Only the first six digits count, so "#11223344" gives 0x112233 and an alpha part is dropped.
// Text that is not hexadecimal gives black instead of an error.
QColor parseColour(const QString &text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#')))
        hex.remove(0, 1);
    if (hex.size() == 3)  // #abc is #aabbcc
        hex = QString(hex[0]) + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
    bool ok = false;
    const uint value = hex.left(6).toUInt(&ok, 16);
    return ok ? QColor(QRgb(value)) : QColor(Qt::black);
}

CatalogueTheme decode(const themedata::Entry &entry)
{
    static const char *const paletteKeys[16] = {
        "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
        "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite"};
    CatalogueTheme theme;
    theme.name = QString::fromUtf8(entry.name);
    QHash<QString, QColor> colours;
    for (const QString &line : QString::fromLatin1(entry.colours).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" or with nothing before it is skipped; a key given twice keeps its
        // last value.
        if (eq > 0)
            colours.insert(line.left(eq), parseColour(line.mid(eq + 1)));
    }
    theme.background = colours.value(QStringLiteral("background"), QColor(Qt::black));
    theme.foreground = colours.value(QStringLiteral("foreground"), QColor(Qt::white));
    // The fallbacks build on each other: foreground and background must be set before the cursor
    // and selection colours that borrow them.
    theme.cursor = colours.value(QStringLiteral("cursor"), theme.foreground);
    theme.cursorText = colours.value(QStringLiteral("cursorAccent"), theme.background);
    theme.selection = colours.value(QStringLiteral("selection"), theme.foreground.darker(200));
    for (int i = 0; i < 16; ++i)
        theme.palette[size_t(i)] = colours.value(QString::fromLatin1(paletteKeys[i]), QColor(Qt::gray));
    return theme;
}

const QHash<QString, size_t> &index()
{
    static const QHash<QString, size_t> byName = [] {
        QHash<QString, size_t> h;
        // Two names that fold to the same key share one slot, and the later entry wins.
        for (size_t i = 0; i < themedata::entryCount; ++i)
            h.insert(TerminalThemeCatalogue::normalized(QString::fromUtf8(themedata::entries[i].name)), i);
        return h;
    }();
    return byName;
}

} // namespace

TerminalTheme CatalogueTheme::pair() const
{
    TerminalConfig config;
    config.background(background).foreground(foreground).cursorColor(cursor).cursorText(cursorText)
        .selectionBackground(selection);
    for (int i = 0; i < 16; ++i)
        config.palette(i, palette[size_t(i)]);
    return TerminalTheme{config, config};
}

QString TerminalThemeCatalogue::normalized(const QString &name)
{
    QString out;
    out.reserve(name.size());
    // "Tokyo-Night Storm" and "tokyo_nightstorm" both become "tokyonightstorm".
    for (const QChar c : name) {
        if (c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            continue;
        out += c.toLower();
    }
    return out;
}

std::optional<CatalogueTheme> TerminalThemeCatalogue::find(const QString &name)
{
    const QString key = normalized(name);
    // A name of only blanks, "-" and "_" folds to nothing and names no theme.
    if (key.isEmpty())
        return std::nullopt;
    const auto it = index().constFind(key);
    if (it == index().constEnd())
        return std::nullopt;
    return decode(themedata::entries[*it]);
}

QStringList TerminalThemeCatalogue::names()
{
    QStringList out;
    for (size_t i = 0; i < themedata::entryCount; ++i)
        out << QString::fromUtf8(themedata::entries[i].name);
    return out;
}

} // namespace lindric
