#pragma once

// How every libghostty terminal looks: one base configuration (font, padding,
// cursor, keys) and one theme pair. The theme is the one named in the user
// default "TerminalTheme", else the one named in the user's own terminal
// configuration ($XDG_CONFIG_HOME/ghostty/config.ghostty, then .../config),
// else the built-in pair light and midnight. Computed once per run, at first
// use; light and dark follow the desktop's appearance.

#include "Platform/Terminal/TerminalConfig.h"

#include <QColor>
#include <QString>

#include <optional>

namespace lindric {

// A colour with a light and a dark value; resolves for the current appearance.
struct DynamicColor {
    QColor light;
    QColor dark;
    QColor resolved(bool isDark) const { return isDark ? dark : light; }
    QColor current() const;
    bool operator==(const DynamicColor &) const = default;
};

// Colours from hex text: one leading "#" dropped, at most six hex digits
// read; anything else is black. Alpha is always 1.
QColor colorFromHex(const QString &hex);

namespace GhosttyTheming {

struct Resolved {
    std::optional<QString> name;   // none for the built-in pair
    TerminalConfig light;
    TerminalConfig dark;
    QString lightBackground, darkBackground, lightForeground, darkForeground;  // six hex digits
    bool operator==(const Resolved &) const = default;
};

const TerminalConfig &base();
const TerminalConfig &midnight();
const TerminalConfig &lightTheme();

// The resolution rule, from what the user default and the user's files say.
// `userDefault`: the "TerminalTheme" default when it exists (even empty);
// `fromFiles`: what userGhosttyTheme() found.
Resolved resolve(const std::optional<QString> &userDefault, const std::optional<QString> &fromFiles);

// The theme name in the user's own terminal configuration, if any. Reads
// <configHome>/ghostty/config.ghostty, then <configHome>/ghostty/config.
std::optional<QString> userGhosttyTheme(const QString &configHome);
QString configHome();  // $XDG_CONFIG_HOME, else ~/.config

// Made once, at first use, and kept for the run.
const Resolved &resolved();
TerminalController *controller();  // shared by every libghostty terminal
DynamicColor background();
DynamicColor foreground();
QColor backgroundColor();  // in the current appearance
QColor foregroundColor();
std::optional<QString> themeName();

} // namespace GhosttyTheming

} // namespace lindric
