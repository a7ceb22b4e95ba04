/*
 * Checks how Defaults finds its file, stores settings and falls back on registered values. A
 * stored value comes first, then a registered default, then nothing, which reads as an empty
 * optional for a string and false for a boolean. Most tests open a Defaults on a file of their
 * own; one works on the shared standard() object and moves it between files.
 */
#include "Platform/Defaults/Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;

class DefaultsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // All tests share one folder, so each needs its own file name to keep stored values from
    // leaking into the next.
    QString file(const QString &name) const { return dir.path() + '/' + name; }

private slots:
    void standardFileFollowsXdgConfigHome()
    {
        qputenv("XDG_CONFIG_HOME", "/cfg");
        QCOMPARE(Defaults::standardFile(), QString("/cfg/Ostrel/Ostrel.conf"));
        // The XDG rules call for an absolute path, so a relative one counts as unset and gives the
        // same file as the line without the variable.
        qputenv("XDG_CONFIG_HOME", "not/absolute");
        QCOMPARE(Defaults::standardFile(), QDir::homePath() + "/.config/Ostrel/Ostrel.conf");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(Defaults::standardFile(), QDir::homePath() + "/.config/Ostrel/Ostrel.conf");
    }

    void registeredDefaultsAnswerUntilSet()
    {
        Defaults d(file("a.conf"));
        QVERIFY(!d.string("defaultAgent"));
        QVERIFY(!d.boolean("remoteControl"));
        d.registerDefaults({{"defaultAgent", "claude"}, {"remoteControl", true},
                            {"skipPermissions", false}, {"shareUsage", true}});
        QCOMPARE(d.string("defaultAgent"), std::optional<QString>("claude"));
        QVERIFY(d.boolean("remoteControl"));
        QVERIFY(!d.boolean("skipPermissions"));
        // contains() reports stored values only; a registered default doesn't count, even though
        // string() returns it.
        QVERIFY(!d.contains("defaultAgent"));

        d.setString("defaultAgent", "codex");
        d.setBool("remoteControl", false);
        QCOMPARE(d.string("defaultAgent"), std::optional<QString>("codex"));
        QVERIFY(!d.boolean("remoteControl"));
        // Removing the stored false uncovers the registered true again.
        d.remove("remoteControl");
        QVERIFY(d.boolean("remoteControl"));
    }

    void valuesSurviveAReopen()
    {
        {
            // The inner scope destroys this object before the file is reopened, so the values
            // below must come from disk.
            Defaults d(file("b.conf"));
            d.setString("TerminalTheme", "Solarized Dark / High");
            d.setBool("shareUsage", false);
            d.setBool("skipPermissions", true);
            d.sync();
        }
        QVERIFY(QFileInfo::exists(file("b.conf")));
        Defaults again(file("b.conf"));
        again.registerDefaults({{"shareUsage", true}});
        QCOMPARE(again.string("TerminalTheme"), std::optional<QString>("Solarized Dark / High"));
        QVERIFY(!again.boolean("shareUsage"));  // the stored false wins over the default
        QVERIFY(again.boolean("skipPermissions"));
    }

    void changeSignalOnlyForRealChanges()
    {
        Defaults d(file("c.conf"));
        QSignalSpy spy(&d, &Defaults::changed);
        d.setString("TerminalEngine", "ghostty");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("TerminalEngine"));
        // Setting the value it already has changes nothing and sends no signal, so the count stays
        // at 1.
        d.setString("TerminalEngine", "ghostty");
        QCOMPARE(spy.count(), 1);
        d.setString("TerminalEngine", "vtterm");
        QCOMPARE(spy.count(), 2);
        d.remove("TerminalEngine");
        QCOMPARE(spy.count(), 3);
        d.remove("TerminalEngine");
        QCOMPARE(spy.count(), 3);
        // Registering counts as a change here: the key had no value after the removal, and now
        // reads as “ghostty”.
        d.registerDefaults({{"TerminalEngine", "ghostty"}});
        QCOMPARE(spy.count(), 4);
    }

    void standardCanBePointedAtAFile()
    {
        Defaults::setStandardFile(file("std.conf"));
        QCOMPARE(Defaults::standard().file(), file("std.conf"));
        Defaults::standard().registerDefaults({{"shareUsage", true}});
        Defaults::standard().setString("k", "v");
        Defaults::setStandardFile(file("other.conf"));
        // The stored value belongs to the first file, so it is gone here and comes back once that
        // file is chosen again.
        QVERIFY(!Defaults::standard().string("k"));
        QVERIFY(Defaults::standard().boolean("shareUsage"));  // registrations carry over
        Defaults::setStandardFile(file("std.conf"));
        QCOMPARE(Defaults::standard().string("k"), std::optional<QString>("v"));
    }

    // The value is stored as text and turned into a boolean on reading. Case doesn't matter for
    // “YES”, and an unknown word or empty text reads as false.
    void booleanReadsTextForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("YES") << "YES" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("word") << "maybe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void booleanReadsTextForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, value);
        Defaults d(file("d.conf"));
        d.setString("flag", text);
        QCOMPARE(d.boolean("flag"), value);
    }
};

QTEST_GUILESS_MAIN(DefaultsTest)
#include "tst_defaults.moc"
