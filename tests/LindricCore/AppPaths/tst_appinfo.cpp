/*
 * Checks what AppInfo reads from the main bundle's Info.plist, and the plist reader beneath it.
 * Most cases go through PlistFixture, which writes a plist into a temporary folder, makes that the
 * main bundle and resets it when the fixture goes out of scope. The last two write a file by hand
 * and pass it to Bundle::readPlist. The main bundle is state shared by the tests, so an override
 * has to end with the test that made it.
 */
#include "LindricCore/AppInfo.h"
#include "PlistFixture.h"

#include <QtTest>

using namespace lindric;

class AppInfoTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs string() once for each row added here, and each run installs a fixture of its
    // own.
    void string_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto absent = std::optional<QString>();
        QTest::newRow("plain") << "<string>https://u.example</string>"
                               << std::optional<QString>("https://u.example");
        // Blanks and tabs go from both ends, but the line break in the next row stays.
        // QString::trimmed() strips line breaks too, so it would fail that row.
        QTest::newRow("blanks and tabs trimmed") << "<string> \t team \t</string>"
                                                 << std::optional<QString>("team");
        QTest::newRow("line break kept") << "<string>host\n</string>" << std::optional<QString>("host\n");
        // Text with nothing left after trimming counts as absent, not as an empty string.
        QTest::newRow("blanks only") << "<string>  \t </string>" << absent;
        QTest::newRow("empty") << "<string></string>" << absent;
        // Values of other types aren't converted to text: 42 gives no value rather than "42".
        QTest::newRow("number") << "<integer>42</integer>" << absent;
        QTest::newRow("boolean") << "<true/>" << absent;
        QTest::newRow("array") << "<array><string>a</string></array>" << absent;
        QTest::newRow("dictionary") << "<dict><key>a</key><string>b</string></dict>" << absent;
    }
    void string()
    {
        QFETCH(QString, entry);
        QFETCH(std::optional<QString>, expected);
        PlistFixture fixture;
        fixture.install("Ostrel.app", "<key>Value</key>" + entry);
        QCOMPARE(AppInfo::string("Value"), expected);
        QCOMPARE(AppInfo::string("Missing"), std::optional<QString>());
    }

    void versionAndNameFallBacks()
    {
        PlistFixture fixture;
        fixture.install("harness", "<key>CFBundleVersion</key><integer>7</integer>");
        // The build number is there, but as an integer, so it is passed over and "0" is returned
        // instead of "7".
        QCOMPARE(AppInfo::build(), QString("0"));
        QCOMPARE(AppInfo::version(), QString("0"));
        QCOMPARE(AppInfo::appName(), QString("Ostrel"));
        // The second install truncates the plist at the same path, so the values must be read
        // anew. The blank display name is skipped in favour of CFBundleName.
        fixture.install("harness", "<key>CFBundleName</key><string>Osty</string>"
                                   "<key>CFBundleDisplayName</key><string> </string>"
                                   "<key>CFBundleShortVersionString</key><string>1.2</string>");
        // Unlike the packages' name, this one does not depend on the bundle's form.
        QCOMPARE(AppInfo::appName(), QString("Osty"));
        QCOMPARE(AppInfo::version(), QString("1.2"));
    }

    void malformedPlistReadsAsEmpty()
    {
        QTemporaryDir dir;
        QFile f(dir.path() + "/Info.plist");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Well-formed XML but no valid plist: the key has no value after it.
        f.write("<plist><dict><key>A</key></dict></plist>");
        f.close();
        auto read = Bundle::readPlist(f.fileName());
        QVERIFY(!read);
        QVERIFY(read.error().description().contains("Info.plist"));
        Bundle::overrideMain(dir.path() + "/X.app", f.fileName());
        QCOMPARE(AppInfo::string("A"), std::optional<QString>());
        // No fixture does the reset here.
        Bundle::resetMain();
    }

    void readsEveryValueType()
    {
        QTemporaryDir dir;
        QFile f(dir.path() + "/Info.plist");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>S</key>\n"
            "\t<string>a &amp; b</string>\n"
            "\t<key>I</key>\n"
            "\t<integer>-12</integer>\n"
            "\t<key>R</key>\n"
            "\t<real>1.5</real>\n"
            "\t<key>T</key>\n"
            "\t<true/>\n"
            "\t<key>F</key>\n"
            "\t<false/>\n"
            "\t<key>L</key>\n"
            "\t<array><string>x</string><integer>1</integer></array>\n"
            "\t<key>D</key>\n"
            "\t<dict><key>k</key><string>v</string></dict>\n"
            "</dict>\n"
            "</plist>\n");
        f.close();
        auto read = Bundle::readPlist(f.fileName());
        QVERIFY(read);
        // The entity is decoded, so "a &amp; b" in the file reads as "a & b".
        QCOMPARE(read->value("S"), QVariant("a & b"));
        QCOMPARE(read->value("I"), QVariant(qint64(-12)));
        QCOMPARE(read->value("R"), QVariant(1.5));
        QCOMPARE(read->value("T"), QVariant(true));
        QCOMPARE(read->value("F"), QVariant(false));
        QCOMPARE(read->value("L").toList().size(), 2);
        QCOMPARE(read->value("D").toMap().value("k"), QVariant("v"));
    }
};

QTEST_GUILESS_MAIN(AppInfoTest)
#include "tst_appinfo.moc"
