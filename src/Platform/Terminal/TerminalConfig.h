#pragma once

// How a terminal looks and which keys it binds: a configuration builder, a
// theme made of a light and a dark configuration, and the controller that all
// terminal views of an engine share (base configuration plus theme, the
// appearance it currently follows).

#include <QColor>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <array>
#include <optional>

namespace lindric {

enum class TerminalCursorStyle { block, bar, underline };

class TerminalConfig {
public:
    TerminalConfig &fontFamily(const QString &family) { m_fontFamily = family; return *this; }
    TerminalConfig &fontSize(float points) { m_fontSize = points; return *this; }
    TerminalConfig &windowPaddingX(int pixels) { m_paddingX = pixels; return *this; }
    TerminalConfig &windowPaddingY(int pixels) { m_paddingY = pixels; return *this; }
    TerminalConfig &cursorStyle(TerminalCursorStyle style) { m_cursorStyle = style; return *this; }
    TerminalConfig &cursorBlinks(bool blinks) { m_cursorBlinks = blinks; return *this; }
    TerminalConfig &background(const QColor &c) { m_background = c; return *this; }
    TerminalConfig &foreground(const QColor &c) { m_foreground = c; return *this; }
    TerminalConfig &cursorColor(const QColor &c) { m_cursorColor = c; return *this; }
    TerminalConfig &cursorText(const QColor &c) { m_cursorText = c; return *this; }
    TerminalConfig &selectionBackground(const QColor &c) { m_selectionBackground = c; return *this; }
    TerminalConfig &selectionForeground(const QColor &c) { m_selectionForeground = c; return *this; }
    TerminalConfig &palette(int index, const QColor &c)
    {
        if (index >= 0 && index < 16)
            m_palette[size_t(index)] = c;
        return *this;
    }
    // A free-form "key = value" line (e.g. keybind = ctrl+shift+c=copy_to_clipboard).
    TerminalConfig &custom(const QString &key, const QString &value) { m_lines.append({key, value}); return *this; }

    // This configuration with every setting of `over` that is set replacing its own;
    // the free-form lines of both, this one's first.
    TerminalConfig merged(const TerminalConfig &over) const;

    std::optional<QString> fontFamilyValue() const { return m_fontFamily; }
    std::optional<float> fontSizeValue() const { return m_fontSize; }
    std::optional<int> paddingXValue() const { return m_paddingX; }
    std::optional<int> paddingYValue() const { return m_paddingY; }
    std::optional<TerminalCursorStyle> cursorStyleValue() const { return m_cursorStyle; }
    std::optional<bool> cursorBlinksValue() const { return m_cursorBlinks; }
    std::optional<QColor> backgroundValue() const { return m_background; }
    std::optional<QColor> foregroundValue() const { return m_foreground; }
    std::optional<QColor> cursorColorValue() const { return m_cursorColor; }
    std::optional<QColor> cursorTextValue() const { return m_cursorText; }
    std::optional<QColor> selectionBackgroundValue() const { return m_selectionBackground; }
    std::optional<QColor> selectionForegroundValue() const { return m_selectionForeground; }
    std::optional<QColor> paletteValue(int index) const { return index >= 0 && index < 16 ? m_palette[size_t(index)] : std::nullopt; }
    const QList<QPair<QString, QString>> &lines() const { return m_lines; }

    bool operator==(const TerminalConfig &) const = default;

private:
    std::optional<QString> m_fontFamily;
    std::optional<float> m_fontSize;
    std::optional<int> m_paddingX, m_paddingY;
    std::optional<TerminalCursorStyle> m_cursorStyle;
    std::optional<bool> m_cursorBlinks;
    std::optional<QColor> m_background, m_foreground, m_cursorColor, m_cursorText, m_selectionBackground,
        m_selectionForeground;
    std::array<std::optional<QColor>, 16> m_palette;
    QList<QPair<QString, QString>> m_lines;
};

struct TerminalTheme {
    TerminalConfig light;
    TerminalConfig dark;
    bool operator==(const TerminalTheme &) const = default;
};

// What a view does for a bound key.
enum class TerminalAction {
    copyToClipboard, pasteFromClipboard, selectAll, increaseFontSize, decreaseFontSize, resetFontSize,
    scrollPageUp, scrollPageDown, scrollToTop, scrollToBottom,
};

struct TerminalBinding {
    QKeySequence key;
    TerminalAction action;
    bool operator==(const TerminalBinding &) const = default;
};

// The resolved look of a view: every colour set, the font, the bindings.
struct TerminalLook {
    QString fontFamily;
    float fontSize = 12;
    int paddingX = 6;
    int paddingY = 4;
    TerminalCursorStyle cursorStyle = TerminalCursorStyle::block;
    bool cursorBlinks = true;
    QColor background, foreground, cursorColor, cursorText, selectionBackground;
    std::optional<QColor> selectionForeground;
    std::array<QColor, 16> palette;
    QList<TerminalBinding> bindings;
    bool optionAsAlt = true;

    static TerminalLook resolve(const TerminalConfig &config);
    // Parses one "keybind" value ("ctrl+shift+c=copy_to_clipboard"); none for
    // a trigger or action this view does not know.
    static std::optional<TerminalBinding> parseBinding(const QString &value);
};

// Shared by every view of an engine: the base configuration and the theme,
// and whether the dark half applies now.
class TerminalController : public QObject {
    Q_OBJECT
public:
    TerminalController(TerminalConfig base, TerminalTheme theme, QObject *parent = nullptr);

    const TerminalConfig &base() const { return m_base; }
    const TerminalTheme &theme() const { return m_theme; }
    bool isDark() const { return m_dark; }
    void setDark(bool dark);
    TerminalLook look() const;
    TerminalLook look(bool dark) const;

signals:
    void lookChanged();

private:
    TerminalConfig m_base;
    TerminalTheme m_theme;
    bool m_dark = false;
};

} // namespace lindric
