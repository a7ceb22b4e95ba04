// The look of libghostty terminals: theme resolution, the user's own
// configuration files, hex colours, the named catalogue, and following the
// desktop's light and dark appearance.
#include "AgentKit/Terminal/AgentTerminal.h"
#include "AgentKit/Terminal/GhosttyBackend.h"
#include "AgentKit/Terminal/GhosttyTheming.h"
#include "Platform/Appearance/Appearance.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Terminal/TerminalThemeCatalogue.h"
#include "Platform/Terminal/TerminalView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

namespace {
// A failed open is recorded as a test failure but returns only from this helper, so the calling
// test still runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    // The ghostty directory does not exist yet in a fresh temporary directory, and QFile::open
    // creates no missing directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

// The tests go from pure lookups on strings, through a controller built from a resolved pair, to a
// whole terminal whose colours must change in place. The pure lookups take their input from the
// _data rows, while the terminal test reads the process-wide settings that initTestCase has
// redirected into m_dir.
class GhosttyThemingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void themesResolve_data();
    void themesResolve();
    void builtInPairHasItsColours();
    void userConfigurationNamesTheTheme_data();
    void userConfigurationNamesTheTheme();
    void hexColours_data();
    void hexColours();
    void catalogueMatchesLooseNames_data();
    void catalogueMatchesLooseNames();
    void runningTerminalRecoloursWithTheAppearance();

private:
    QTemporaryDir m_dir;
};

void GhosttyThemingTest::initTestCase()
{
    // Both redirections must come before a terminal is made. Otherwise the settings and Ghostty
    // files of whoever runs the tests could name a theme, and the last test expects the built-in
    // colours and no theme name.
    Defaults::setStandardFile(m_dir.filePath(QStringLiteral("settings.conf")));
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
}

void GhosttyThemingTest::themesResolve_data()
{
    // QVariant columns keep "not set" apart from "set to an empty string", a difference a plain
    // QString column would blur.
    QTest::addColumn<QVariant>("userDefault");  // invalid: no default
    QTest::addColumn<QVariant>("fromFiles");
    QTest::addColumn<QString>("name");           // empty: the built-in pair
    QTest::addColumn<QString>("lightBackground");
    QTest::addColumn<QString>("darkBackground");
    QTest::newRow("nothing") << QVariant() << QVariant() << QString() << "FFFFFF" << "0A0F24";
    QTest::newRow("default names a theme") << QVariant("Dracula") << QVariant() << "Dracula" << "1E1F29" << "1E1F29";
    QTest::newRow("files name a theme") << QVariant() << QVariant("3024 Night") << "3024 Night" << "090300" << "090300";
    QTest::newRow("default wins over files") << QVariant("Dracula") << QVariant("3024 Night") << "Dracula" << "1E1F29" << "1E1F29";
    // A default that is set decides alone, even when it matches nothing: the files offer Dracula
    // here, yet the result is the built-in FFFFFF and 0A0F24 pair. The empty default in the next
    // row does the same.
    QTest::newRow("unknown default ignores files") << QVariant("No Such Theme") << QVariant("Dracula") << QString() << "FFFFFF" << "0A0F24";
    QTest::newRow("empty default ignores files") << QVariant(QString()) << QVariant("Dracula") << QString() << "FFFFFF" << "0A0F24";
    QTest::newRow("unknown file theme") << QVariant() << QVariant("Nope") << QString() << "FFFFFF" << "0A0F24";
}

void GhosttyThemingTest::themesResolve()
{
    QFETCH(QVariant, userDefault);
    QFETCH(QVariant, fromFiles);
    QFETCH(QString, name);
    QFETCH(QString, lightBackground);
    QFETCH(QString, darkBackground);
    // An invalid QVariant becomes nullopt. QVariant(QString()) is valid, so it arrives as an
    // optional holding an empty string, which is how the "empty default" row differs from
    // "nothing".
    const auto r = GhosttyTheming::resolve(userDefault.isValid() ? std::optional(userDefault.toString()) : std::nullopt,
                                           fromFiles.isValid() ? std::optional(fromFiles.toString()) : std::nullopt);
    QCOMPARE(r.name.value_or(QString()), name);
    // The comparison above cannot tell a missing name from a present but empty one. This check
    // requires the built-in pair to have no name at all.
    QCOMPARE(r.name.has_value(), !name.isEmpty());
    QCOMPARE(r.lightBackground, lightBackground);
    QCOMPARE(r.darkBackground, darkBackground);
    if (!name.isEmpty()) {
        QCOMPARE(r.light, r.dark);  // a named theme looks the same in both appearances
        QCOMPARE(r.lightForeground, r.darkForeground);
    }
}

void GhosttyThemingTest::builtInPairHasItsColours()
{
    const auto r = GhosttyTheming::resolve(std::nullopt, std::nullopt);
    QCOMPARE(r.lightForeground, QStringLiteral("1A1A1A"));
    QCOMPARE(r.darkForeground, QStringLiteral("CDD5F5"));
    // Feeds the resolved pair to a real controller, so the colours below have passed through the
    // theme text and its parser and are not just the strings that resolve returned.
    TerminalController controller(GhosttyTheming::base(), TerminalTheme{r.light, r.dark});
    const TerminalLook dark = controller.look(true);
    const TerminalLook light = controller.look(false);
    QCOMPARE(dark.background, QColor(0x0A, 0x0F, 0x24));
    // Index 1 is ANSI red. Each half of the pair has its own: FF4060 on dark and C4122E on light.
    QCOMPARE(dark.palette[1], QColor(0xFF, 0x40, 0x60));
    QCOMPARE(dark.selectionForeground, std::optional(QColor(0xE8, 0xED, 0xFF)));
    QCOMPARE(light.background, QColor(Qt::white));
    QCOMPARE(light.palette[1], QColor(0xC4, 0x12, 0x2E));
    // The light half sets no selection foreground, so the optional must stay empty instead of
    // taking over the dark half's E8EDFF.
    QVERIFY(!light.selectionForeground);
    QCOMPARE(light.fontSize, 12.0f);
    QCOMPARE(light.paddingX, 6);
    QCOMPARE(light.paddingY, 4);
    // The library's own bindings are cleared; ours remain.
    QVERIFY(std::any_of(light.bindings.begin(), light.bindings.end(), [](const TerminalBinding &b) {
        return b.key == QKeySequence(QStringLiteral("Ctrl+Shift+C")) && b.action == TerminalAction::copyToClipboard;
    }));
    // Finding one binding does not show that no others slipped in, so the exact count is pinned
    // too. Adding or dropping a binding in the base configuration means changing this number.
    QCOMPARE(light.bindings.size(), 11);
}

void GhosttyThemingTest::userConfigurationNamesTheTheme_data()
{
    QTest::addColumn<QByteArray>("first");   // config.ghostty
    QTest::addColumn<QByteArray>("second");  // config
    QTest::addColumn<QString>("theme");      // empty: none
    QTest::newRow("no files") << QByteArray() << QByteArray() << QString();
    QTest::newRow("quoted") << QByteArray("theme = \"Dracula\"\n") << QByteArray() << "Dracula";
    // A value with separate light and dark names does not end the search: the reader passes over
    // it and takes "Plain One" from the next line, which also shows that blanks around the equals
    // sign are optional.
    QTest::newRow("light and dark pair skipped") << QByteArray("theme = light:A,dark:B\ntheme=Plain One\n") << QByteArray() << "Plain One";
    QTest::newRow("first file wins") << QByteArray("theme = One\n") << QByteArray("theme = Two\n") << "One";
    // A first file without a theme line hands over to the second. The tabs around the key and the
    // blank after "Two" are trimmed from the result.
    QTest::newRow("second file when first has none") << QByteArray("font-size = 13\n") << QByteArray("\ttheme\t=\tTwo \n") << "Two";
    // Three incomplete forms: a key without a value, a value without a key, and a key without an
    // equals sign. None may yield an empty theme name.
    QTest::newRow("lines without a side skipped") << QByteArray("theme =\n= x\ntheme\n") << QByteArray() << QString();
    // The bytes FF and FE never occur in valid UTF-8, so the first file gives no theme and the
    // second one answers.
    QTest::newRow("not utf-8 skipped") << QByteArray("theme = \xff\xfe\n") << QByteArray("theme = Two\n") << "Two";
}

void GhosttyThemingTest::userConfigurationNamesTheTheme()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, theme);
    QTemporaryDir home;
    // Empty content means the file is not created, so "no files" covers a missing directory and
    // not two empty files.
    if (!first.isEmpty())
        writeFile(home.filePath(QStringLiteral("ghostty/config.ghostty")), first);
    if (!second.isEmpty())
        writeFile(home.filePath(QStringLiteral("ghostty/config")), second);
    // The argument takes the place of the configuration home: the files are looked up in "ghostty"
    // below it, with config.ghostty before config.
    const auto found = GhosttyTheming::userGhosttyTheme(home.path());
    QCOMPARE(found.value_or(QString()), theme);
    QCOMPARE(found.has_value(), !theme.isEmpty());
}

void GhosttyThemingTest::hexColours_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("with hash") << "#0A0F24" << QColor(0x0A, 0x0F, 0x24);
    QTest::newRow("without hash") << "0A0F24" << QColor(0x0A, 0x0F, 0x24);
    // Digits after the sixth are dropped. The trailing FF is not read as alpha and does not shift
    // the other channels.
    QTest::newRow("longer") << "0A0F24FF" << QColor(0x0A, 0x0F, 0x24);
    QTest::newRow("lower case") << "cdd5f5" << QColor(0xCD, 0xD5, 0xF5);
    // The letters e, b and a are hex digits, but nothing is salvaged from a string that is not hex
    // as a whole; it gives black.
    QTest::newRow("not hex") << "zebra" << QColor(0, 0, 0);
    QTest::newRow("empty") << "" << QColor(0, 0, 0);
    // Short input is read as a number, not as a shorthand with doubled digits: FF is 0x0000FF, so
    // only blue is set.
    QTest::newRow("short") << "#FF" << QColor(0, 0, 0xFF);
}

void GhosttyThemingTest::hexColours()
{
    QFETCH(QString, hex);
    QFETCH(QColor, colour);
    const QColor c = colorFromHex(hex);
    QCOMPARE(c, colour);
    QCOMPARE(c.alpha(), 255);
}

void GhosttyThemingTest::catalogueMatchesLooseNames_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("name");
    QTest::newRow("exact") << "Dracula" << "Dracula";
    QTest::newRow("case and blanks") << "3024night" << "3024 Night";
    QTest::newRow("dashes and underscores") << "aardvark_blue" << "Aardvark Blue";
    // Blanks at the ends, letter case and the dash are all ignored together, and the answer
    // carries the catalogue's own spelling.
    QTest::newRow("mixed") << "  AARDVARK-blue " << "Aardvark Blue";
    QTest::newRow("unknown") << "Definitely Not A Theme" << QString();
    QTest::newRow("empty") << "" << QString();
}

void GhosttyThemingTest::catalogueMatchesLooseNames()
{
    QFETCH(QString, asked);
    QFETCH(QString, name);
    const auto found = TerminalThemeCatalogue::find(asked);
    // No match is turned into an empty string, which is what the "unknown" and "empty" rows
    // expect.
    QCOMPARE(found ? found->name : QString(), name);
    // A lower bound, so the catalogue can grow without touching the test while a mostly empty one
    // still fails.
    QVERIFY(TerminalThemeCatalogue::names().size() > 250);
}

void GhosttyThemingTest::runningTerminalRecoloursWithTheAppearance()
{
    Appearance &appearance = Appearance::shared();
    // In the desktop portal's color-scheme setting 2 prefers light and 1 prefers dark. Setting it
    // before the terminal is made fixes the starting look whatever the desktop says.
    appearance.applySetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(uint(2)));
    AgentTerminal terminal(TerminalEngine::ghostty);
    // The unchecked cast relies on the engine named in the line above; with another engine it
    // would be invalid.
    auto *view = static_cast<GhosttyBackend &>(terminal.backend()).surface();
    QCOMPARE(view->look().background, QColor(Qt::white));
    QCOMPARE(terminal.backgroundColor(), QColor(Qt::white));
    appearance.applySetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(uint(1)));
    // Polls, because the view may take up the new appearance only once events are processed. The
    // checks after it need no waiting of their own.
    QTRY_COMPARE(view->look().background, QColor(0x0A, 0x0F, 0x24));
    QCOMPARE(terminal.backgroundColor(), QColor(0x0A, 0x0F, 0x24));
    QCOMPARE(AgentTerminal::themeColors().foreground, QColor(0xCD, 0xD5, 0xF5));
    QVERIFY(!GhosttyTheming::themeName());
}

QTEST_MAIN(GhosttyThemingTest)
#include "tst_ghosttytheming.moc"
