/*
 * Turns optional settings and free-form lines into a complete terminal look. The controller merges
 * the light or dark half of its theme over the base configuration, and resolve() fills what is
 * still unset with defaults and reads the lines in order, passing key bindings to parseBinding().
 * Nothing is cached: look() computes the result afresh on each call, and lookChanged() only tells
 * listeners to ask again.
 */
#include "Platform/Terminal/TerminalConfig.h"

#include <QFontDatabase>
#include <QHash>

namespace lindric {

TerminalConfig TerminalConfig::merged(const TerminalConfig &over) const
{
    TerminalConfig out = *this;
    // An unset optional in `over` means no opinion, so it never erases a value already set here.
    auto take = [](auto &mine, const auto &theirs) {
        if (theirs)
            mine = theirs;
    };
    take(out.m_fontFamily, over.m_fontFamily);
    take(out.m_fontSize, over.m_fontSize);
    take(out.m_paddingX, over.m_paddingX);
    take(out.m_paddingY, over.m_paddingY);
    take(out.m_cursorStyle, over.m_cursorStyle);
    take(out.m_cursorBlinks, over.m_cursorBlinks);
    take(out.m_background, over.m_background);
    take(out.m_foreground, over.m_foreground);
    take(out.m_cursorColor, over.m_cursorColor);
    take(out.m_cursorText, over.m_cursorText);
    take(out.m_selectionBackground, over.m_selectionBackground);
    take(out.m_selectionForeground, over.m_selectionForeground);
    for (size_t i = 0; i < 16; ++i)
        take(out.m_palette[i], over.m_palette[i]);
    // Appended, not replaced: resolve() reads lines in order, so those of `over` come last and win
    // for the same key.
    out.m_lines += over.m_lines;
    return out;
}

namespace {

// The fallback for palette entries left unset, with the eight normal colours first and the eight
// bright ones after them. QColor ignores the alpha byte of a QRgb, so 0x000000 is opaque black.
const std::array<QColor, 16> &xtermPalette()
{
    static const std::array<QColor, 16> p{
        QColor(QRgb(0x000000)), QColor(QRgb(0xCD0000)), QColor(QRgb(0x00CD00)), QColor(QRgb(0xCDCD00)),
        QColor(QRgb(0x0000EE)), QColor(QRgb(0xCD00CD)), QColor(QRgb(0x00CDCD)), QColor(QRgb(0xE5E5E5)),
        QColor(QRgb(0x7F7F7F)), QColor(QRgb(0xFF0000)), QColor(QRgb(0x00FF00)), QColor(QRgb(0xFFFF00)),
        QColor(QRgb(0x5C5CFF)), QColor(QRgb(0xFF00FF)), QColor(QRgb(0x00FFFF)), QColor(QRgb(0xFFFFFF))};
    return p;
}

// Expects a lower-case name, as parseBinding() supplies. Names in the table come first; otherwise
// a single letter or digit is its own key code, because Qt's codes for A to Z and 0 to 9 equal
// their upper-case ASCII values: "c" becomes 0x43, which is Qt::Key_C.
std::optional<int> keyNamed(const QString &name)
{
    static const QHash<QString, int> keys{
        {QStringLiteral("equal"), Qt::Key_Equal}, {QStringLiteral("plus"), Qt::Key_Plus},
        {QStringLiteral("minus"), Qt::Key_Minus}, {QStringLiteral("zero"), Qt::Key_0},
        {QStringLiteral("page_up"), Qt::Key_PageUp}, {QStringLiteral("page_down"), Qt::Key_PageDown},
        {QStringLiteral("home"), Qt::Key_Home}, {QStringLiteral("end"), Qt::Key_End},
        {QStringLiteral("insert"), Qt::Key_Insert}, {QStringLiteral("delete"), Qt::Key_Delete},
        {QStringLiteral("comma"), Qt::Key_Comma}, {QStringLiteral("period"), Qt::Key_Period},
        {QStringLiteral("up"), Qt::Key_Up}, {QStringLiteral("down"), Qt::Key_Down},
        {QStringLiteral("left"), Qt::Key_Left}, {QStringLiteral("right"), Qt::Key_Right},
        {QStringLiteral("enter"), Qt::Key_Return}, {QStringLiteral("tab"), Qt::Key_Tab},
    };
    if (auto it = keys.constFind(name); it != keys.constEnd())
        return *it;
    if (name.size() == 1) {
        const QChar c = name.at(0).toUpper();
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return int(c.unicode());
    }
    return std::nullopt;
}

std::optional<TerminalAction> actionNamed(const QString &name)
{
    static const QHash<QString, TerminalAction> actions{
        {QStringLiteral("copy_to_clipboard"), TerminalAction::copyToClipboard},
        {QStringLiteral("paste_from_clipboard"), TerminalAction::pasteFromClipboard},
        {QStringLiteral("select_all"), TerminalAction::selectAll},
        {QStringLiteral("increase_font_size"), TerminalAction::increaseFontSize},
        {QStringLiteral("decrease_font_size"), TerminalAction::decreaseFontSize},
        {QStringLiteral("reset_font_size"), TerminalAction::resetFontSize},
        {QStringLiteral("scroll_page_up"), TerminalAction::scrollPageUp},
        {QStringLiteral("scroll_page_down"), TerminalAction::scrollPageDown},
        {QStringLiteral("scroll_to_top"), TerminalAction::scrollToTop},
        {QStringLiteral("scroll_to_bottom"), TerminalAction::scrollToBottom},
    };
    // Anything after a colon is dropped, so "increase_font_size:2" is found as
    // "increase_font_size" and the 2 has no effect.
    const QString base = name.section(QLatin1Char(':'), 0, 0);
    if (auto it = actions.constFind(base); it != actions.constEnd())
        return *it;
    return std::nullopt;
}

} // namespace

// Splits at the first '=' and then at each '+', so these two keys have to be written as "equal"
// and "plus". In "ctrl+shift+c=copy_to_clipboard" the '=' is at index 12; the last part, "c", is
// the key and the parts before it are modifiers. Case is ignored in the trigger but not in the
// action, and one unknown part rejects the whole binding. Spaces are trimmed only at the ends, so
// "ctrl + c" is rejected.
std::optional<TerminalBinding> TerminalLook::parseBinding(const QString &value)
{
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return std::nullopt;
    const QStringList parts = value.left(eq).trimmed().toLower().split(QLatin1Char('+'));
    const auto action = actionNamed(value.mid(eq + 1).trimmed());
    if (!action || parts.isEmpty())
        return std::nullopt;
    int mods = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString &m = parts[i];
        if (m == QLatin1String("ctrl") || m == QLatin1String("control"))
            mods |= Qt::ControlModifier;
        else if (m == QLatin1String("shift"))
            mods |= Qt::ShiftModifier;
        else if (m == QLatin1String("alt") || m == QLatin1String("opt") || m == QLatin1String("option"))
            mods |= Qt::AltModifier;
        else if (m == QLatin1String("super") || m == QLatin1String("cmd"))
            mods |= Qt::MetaModifier;
        else
            return std::nullopt;
    }
    const auto key = keyNamed(parts.last());
    if (!key)
        return std::nullopt;
    return TerminalBinding{QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), Qt::Key(*key))), *action};
}

TerminalLook TerminalLook::resolve(const TerminalConfig &config)
{
    TerminalLook look;
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    look.fontFamily = config.fontFamilyValue().value_or(fixed);
    // A configured family that isn't installed gives way to the system's fixed font.
    if (!QFontDatabase::hasFamily(look.fontFamily))
        look.fontFamily = fixed;
    look.fontSize = config.fontSizeValue().value_or(12.0f);
    look.paddingX = config.paddingXValue().value_or(6);
    look.paddingY = config.paddingYValue().value_or(4);
    look.cursorStyle = config.cursorStyleValue().value_or(TerminalCursorStyle::block);
    look.cursorBlinks = config.cursorBlinksValue().value_or(true);
    look.background = config.backgroundValue().value_or(QColor(QRgb(0x000000)));
    look.foreground = config.foregroundValue().value_or(QColor(QRgb(0xE5E5E5)));
    // The cursor takes its defaults from the colours resolved just above, so those must be set
    // first: a theme that sets only the foreground and background also recolours the cursor.
    look.cursorColor = config.cursorColorValue().value_or(look.foreground);
    look.cursorText = config.cursorTextValue().value_or(look.background);
    look.selectionBackground = config.selectionBackgroundValue().value_or(QColor(QRgb(0x44475A)));
    // Stays optional, so a view can tell that no colour was chosen for selected text.
    look.selectionForeground = config.selectionForegroundValue();
    for (int i = 0; i < 16; ++i)
        look.palette[size_t(i)] = config.paletteValue(i).value_or(xtermPalette()[size_t(i)]);
    // Order matters: "clear" drops only the bindings read so far, and a later binding replaces an
    // earlier one for the same key. A line that doesn't parse leaves the earlier binding in place,
    // and other keys are ignored.
    for (const auto &[key, value] : config.lines()) {
        if (key == QLatin1String("keybind")) {
            if (value.trimmed() == QLatin1String("clear")) {
                look.bindings.clear();
                continue;
            }
            if (auto binding = parseBinding(value)) {
                look.bindings.removeIf([&](const TerminalBinding &b) { return b.key == binding->key; });
                look.bindings.append(*binding);
            }
        } else if (key == QLatin1String("macos-option-as-alt") || key == QLatin1String("alt-sends-escape")) {
            // Only the exact word "false" turns this off; values such as "left" or "False" turn it
            // on. Both spellings of the key write the same flag, so the last line wins.
            look.optionAsAlt = value.trimmed() != QLatin1String("false");
        }
    }
    return look;
}

TerminalController::TerminalController(TerminalConfig base, TerminalTheme theme, QObject *parent)
    : QObject(parent), m_base(std::move(base)), m_theme(std::move(theme))
{
}

void TerminalController::setDark(bool dark)
{
    // Without this check, listeners would rebuild their look for an appearance that did not
    // change.
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit lookChanged();
}

TerminalLook TerminalController::look() const
{
    return look(m_dark);
}

TerminalLook TerminalController::look(bool dark) const
{
    // The theme is merged over the base, so it wins wherever both set a value.
    return TerminalLook::resolve(m_base.merged(dark ? m_theme.dark : m_theme.light));
}

} // namespace lindric
