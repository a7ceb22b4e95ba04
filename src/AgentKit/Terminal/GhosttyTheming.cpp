/*
 * Works out the look shared by the libghostty terminals and keeps it in function-local statics.
 * controller() is the far end of the chain: it combines base() with the pair from resolved(),
 * which reads the user default, turns to the configuration files when there is none, and lets
 * resolve() choose between a catalogue theme and the built-in pair. The colour accessors at the
 * end go through the same cached result, so they agree with the controller. As the result is kept,
 * a default or file edited later has no effect until the next run; the light or dark choice is the
 * part that stays live.
 */
#include "AgentKit/Terminal/GhosttyTheming.h"

#include "Platform/Appearance/Appearance.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Terminal/TerminalThemeCatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace lindric {

QColor DynamicColor::current() const
{
    return resolved(Appearance::shared().isDark());
}

// The text is read as one 24-bit number and split into bytes: "#FF4060" becomes 0xFF4060, giving
// red 255, green 64 and blue 96. Shorter text is not padded on the right, so "FF" is 0x0000FF,
// pure blue.
QColor colorFromHex(const QString &hex)
{
    QString digits = hex;
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // Cut after the "#" is gone, so "#11223344" keeps "112233" and the rest is ignored.
    digits = digits.left(6);
    bool ok = false;
    const uint value = digits.isEmpty() ? 0 : digits.toUInt(&ok, 16);
    const uint rgb = ok ? value : 0;
    return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

namespace GhosttyTheming {

// The keybind entries are order-dependent: "clear" removes the bindings made so far, so it has to
// come before the list below. Placed after it, it would wipe these keys as well.
const TerminalConfig &base()
{
    static const TerminalConfig config = [] {
        TerminalConfig c;
        c.fontFamily(QStringLiteral("SF Mono"))
            .fontSize(12)
            .windowPaddingX(6)
            .windowPaddingY(4)
            .cursorStyle(TerminalCursorStyle::block)
            .cursorBlinks(true)
            .custom(QStringLiteral("macos-option-as-alt"), QStringLiteral("true"))
            .custom(QStringLiteral("keybind"), QStringLiteral("clear"));
        // The desktop's forms of the terminal keys (copy, paste and select all
        // with Ctrl+Shift, font size with Ctrl, scrolling with Shift and Ctrl+Shift).
        for (const char *binding : {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+v=paste_from_clipboard",
                                    "ctrl+shift+a=select_all", "ctrl+equal=increase_font_size:1",
                                    "ctrl+minus=decrease_font_size:1", "ctrl+zero=reset_font_size",
                                    "shift+page_up=scroll_page_up", "shift+page_down=scroll_page_down",
                                    "ctrl+shift+home=scroll_to_top", "ctrl+shift+end=scroll_to_bottom",
                                    "shift+insert=paste_from_clipboard"})
            c.custom(QStringLiteral("keybind"), QString::fromLatin1(binding));
        return c;
    }();
    return config;
}

namespace {
// The colours come in the order background, foreground, cursor, text under the cursor, selection
// background, selection foreground, then palette entries 0 to 15. Each goes through
// colorFromHex(), so a leading "#" is optional.
TerminalConfig theme(const char *bg, const char *fg, const char *cursor, const char *cursorText, const char *selBg,
                     const char *selFg, const std::array<const char *, 16> &palette)
{
    TerminalConfig c;
    c.background(colorFromHex(QString::fromLatin1(bg)))
        .foreground(colorFromHex(QString::fromLatin1(fg)))
        .cursorColor(colorFromHex(QString::fromLatin1(cursor)))
        .cursorText(colorFromHex(QString::fromLatin1(cursorText)))
        .selectionBackground(colorFromHex(QString::fromLatin1(selBg)));
    // A null selFg leaves the selection foreground unset instead of making it black, which
    // colorFromHex() would return for empty text. lightTheme() relies on this.
    if (selFg)
        c.selectionForeground(colorFromHex(QString::fromLatin1(selFg)));
    for (int i = 0; i < 16; ++i)
        c.palette(i, colorFromHex(QString::fromLatin1(palette[size_t(i)])));
    return c;
}
} // namespace

const TerminalConfig &midnight()
{
    static const TerminalConfig c = theme("0A0F24", "CDD5F5", "E8EDFF", "0A0F24", "27305A", "E8EDFF",
        {"#1B2140", "#FF4060", "#2EE88A", "#FFC857", "#5C8CFF", "#C77DFF", "#5CD3F5", "#CDD5F5",
         "#4A5580", "#FF6F86", "#6FF2AE", "#FFD983", "#8AABFF", "#DDA6FF", "#8FE3FA", "#FFFFFF"});
    return c;
}

const TerminalConfig &lightTheme()
{
    static const TerminalConfig c = theme("FFFFFF", "1A1A1A", "1A1A1A", "FFFFFF", "B4D5FE", nullptr,
        {"#1A1A1A", "#C4122E", "#1A7F37", "#9A6700", "#0550AE", "#8250DF", "#1B7C83", "#6E7781",
         "#57606A", "#A40E26", "#2DA44E", "#BF8700", "#218BFF", "#A475F9", "#3192AA", "#8C959F"});
    return c;
}

// A user default that exists wins even when the catalogue does not know its name: the result is
// then the built-in pair, and fromFiles is not tried as a second choice.
Resolved resolve(const std::optional<QString> &userDefault, const std::optional<QString> &fromFiles)
{
    const std::optional<QString> name = userDefault ? userDefault : fromFiles;
    if (name) {
        if (const auto found = TerminalThemeCatalogue::find(*name)) {
            const TerminalTheme pair = found->pair();
            // name() yields text like "#0a0f24"; dropping the first character and upper-casing
            // gives "0A0F24", the form used for the built-in pair. A catalogue theme has one
            // background and one foreground, so the light and dark fields get the same text.
            const QString bg = found->background.name(QColor::HexRgb).mid(1).toUpper();
            const QString fg = found->foreground.name(QColor::HexRgb).mid(1).toUpper();
            return Resolved{found->name, pair.light, pair.dark, bg, bg, fg, fg};
        }
    }
    // These four strings repeat the backgrounds and foregrounds given in lightTheme() and
    // midnight(). Change them together, or background() and foreground() will disagree with what
    // the terminal draws.
    return Resolved{std::nullopt, lightTheme(), midnight(), QStringLiteral("FFFFFF"), QStringLiteral("0A0F24"),
                    QStringLiteral("1A1A1A"), QStringLiteral("CDD5F5")};
}

QString configHome()
{
    // A variable that is set but empty counts as unset.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    return xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : xdg;
}

// The first usable theme line wins, and the second file is consulted when the first yields none. A
// file that cannot be opened or is not valid UTF-8 is passed over whole.
std::optional<QString> userGhosttyTheme(const QString &home)
{
    const QStringList files{home + QStringLiteral("/ghostty/config.ghostty"), home + QStringLiteral("/ghostty/config")};
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        // decode() does its work when converted to a QString, so the text must be stored before
        // hasError() is asked.
        const QString text = decoder.decode(file.readAll());
        if (decoder.hasError())
            continue;
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            // The carriage return is trimmed at the end because the text is split at line feeds
            // alone, which leaves one on each line of a CRLF file.
            auto trim = [](QString s) {
                while (!s.isEmpty() && (s.front() == QLatin1Char(' ') || s.front() == QLatin1Char('\t')))
                    s.remove(0, 1);
                while (!s.isEmpty() && (s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t') || s.back() == QLatin1Char('\r')))
                    s.chop(1);
                return s;
            };
            const QString key = trim(line.left(eq));
            QString value = trim(line.mid(eq + 1));
            if (key.isEmpty() || value.isEmpty())
                continue;
            // A value with a colon, such as "light:A,dark:B", is not a single theme name, so it is
            // skipped and the search goes on. A commented line has the key "# theme" and fails the
            // comparison too.
            if (key != QLatin1String("theme") || value.contains(QLatin1Char(':')))
                continue;
            // Quotes go after the emptiness test above, so a value of just two quotes is returned
            // as an empty name, not as none.
            while (value.startsWith(QLatin1Char('"')))
                value.remove(0, 1);
            while (value.endsWith(QLatin1Char('"')))
                value.chop(1);
            return value;
        }
    }
    return std::nullopt;
}

const Resolved &resolved()
{
    static const Resolved r = [] {
        Defaults &defaults = Defaults::standard();
        const QString key = QStringLiteral("TerminalTheme");
        std::optional<QString> fromDefault;
        // A default that exists but gives no string becomes an empty name. It still counts as set,
        // which keeps the user's files from being read.
        if (defaults.contains(key))
            fromDefault = defaults.string(key).value_or(QString());
        return resolve(fromDefault, fromDefault ? std::nullopt : userGhosttyTheme(configHome()));
    }();
    return r;
}

// The application object is looked up during the first call and not again, so that call should
// come after the application has been created.
TerminalController *controller()
{
    static TerminalController *shared = [] {
        auto *c = new TerminalController(base(), TerminalTheme{resolved().light, resolved().dark},
                                         QCoreApplication::instance());
        Appearance &appearance = Appearance::shared();
        // darkChanged reports later changes, so the current appearance has to be set by hand
        // first.
        c->setDark(appearance.isDark());
        QObject::connect(&appearance, &Appearance::darkChanged, c, &TerminalController::setDark);
        return c;
    }();
    return shared;
}

DynamicColor background()
{
    return {colorFromHex(resolved().lightBackground), colorFromHex(resolved().darkBackground)};
}

DynamicColor foreground()
{
    return {colorFromHex(resolved().lightForeground), colorFromHex(resolved().darkForeground)};
}

QColor backgroundColor() { return background().current(); }
QColor foregroundColor() { return foreground().current(); }
std::optional<QString> themeName() { return resolved().name; }

} // namespace GhosttyTheming

} // namespace lindric
