// The folder bundle the build makes: its Info.plist and its desktop entry.

#include "Platform/Bundle/Bundle.h"

#include <QIcon>
#include <QProcess>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;

// Checks the built bundle as it lies on disk, without running its executable. Both tests start
// from the folder path compiled in as OSTREL_BUNDLE_DIR. One reads Info.plist through Bundle and
// maps the executable's path back to its bundle; the other runs desktop-file-validate on the
// desktop entry and then reads the keys itself.
class BundleTest : public QObject {
    Q_OBJECT
    const QString bundle = QStringLiteral(OSTREL_BUNDLE_DIR);
    // Built from `bundle`, so it must stay declared after it: members are initialised in
    // declaration order.
    const QString executable = bundle + "/Contents/MacOS/ostrel";

private slots:
    void infoPlistHoldsTheBundleKeys()
    {
        const auto info = Bundle::readPlist(bundle + "/Contents/Info.plist");
        QVERIFY2(info, qPrintable(info ? QString() : info.error().description()));
        QCOMPARE(info->value("CFBundleName").toString(), QString("Ostrel"));
        QCOMPARE(info->value("CFBundleDisplayName").toString(), QString("Ostrel"));
        QVERIFY(!info->value("CFBundleIdentifier").toString().isEmpty());
        QVERIFY(!info->value("CFBundleShortVersionString").toString().isEmpty());
        QVERIFY(!info->value("CFBundleVersion").toString().isEmpty());
        // The key must be absent only when the build set no updates host; with one set, nothing is
        // checked here.
        if (!OSTREL_UPDATES_HOST_SET)
            QVERIFY(!info->contains("UpdatesHost"));
        if (!OSTREL_APP_DATA_FOLDER_SET)
            QVERIFY(!info->contains("AppDataFolder"));
        QVERIFY(QFileInfo(bundle + "/Contents/Resources").isDir());
        QCOMPARE(Bundle::bundlePathFor(executable), bundle);
        QVERIFY(Bundle::isApplicationBundle(Bundle::bundlePathFor(executable)));
    }

    // The desktop entry in the bundle: valid, starting the bundle's own
    // executable with the folders it is handed, offered for folders, with the
    // bundle's icon.
    void theDesktopEntryValidatesAndStartsTheBundle()
    {
        const QString entry = bundle + "/Contents/Resources/ostrel.desktop";
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        // waitForFinished also returns false when the program can't be started, which is the case
        // the message names.
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate is missing (scripts/setup installs it)");
        const QString said = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        QCOMPARE(validate.exitCode(), 0);
        // The validator can print warnings and still exit with 0, so its output has to be empty
        // too.
        QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));

        QHash<QString, QString> keys;
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            // Splitting at the first equals sign lets a value hold more of them; lines without
            // one, such as group headers, are skipped.
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0)
                keys.insert(line.left(equals), line.mid(equals + 1));
        }
        QCOMPARE(keys.value("Exec"), QStringLiteral("\"%1\" %F").arg(executable));
        QCOMPARE(keys.value("Name"), QStringLiteral("Ostrel"));
        QCOMPARE(keys.value("MimeType"), QStringLiteral("inode/directory;"));
        const QString icon = keys.value("Icon");
        QCOMPARE(icon, bundle + "/Contents/Resources/ostrel.svg");
        QVERIFY(!QIcon(icon).pixmap(64, 64).isNull());
    }
};

// Rendering a QIcon to a pixmap needs a GUI application, which this macro makes.
QTEST_MAIN(BundleTest)
#include "tst_bundle.moc"
