/*
 * Checks the settings form in both directions: what it shows for the stored settings, and what it
 * stores when a control is used. The settings live in Defaults::standard(), shared by the whole
 * process, so init() clears the keys before each test. A test then builds a Library and a view
 * over it, in that order, because the view refers to the library. Agent marks depend on a detector
 * the test finishes by hand, and the usage section on the bundle in force while the view is built.
 */
#include "App/Views/Settings/SettingsView.h"
#include "Platform/Bundle/Bundle.h"

#include "LibraryFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

// The settings form over a real Library, writing the test's own settings file.
class SettingsViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<LibraryEnvironment> env;
    // Shared by every library the class builds, so a test finishes the latest call, calls() - 1,
    // rather than the first.
    ManualDetector detector;

    std::unique_ptr<Library> library()
    {
        // Fresh paths for each library keep one test's library file from being read by the next.
        const AppPaths paths = env->freshPaths();
        return std::make_unique<Library>(paths, quietOptions(detector));
    }

    static QStringList entries(const SettingsView &view)
    {
        QStringList texts;
        for (int i = 0; i < view.defaultAgent()->count(); ++i)
            texts.append(view.defaultAgent()->itemText(i));
        return texts;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first library(), which dereferences env.
        env = std::make_unique<LibraryEnvironment>();
    }

    void init()
    {
        Defaults &defaults = Defaults::standard();
        // Removing the keys, instead of writing values, lets the tests see the unset state: remote
        // control then shows as on and skipping permissions as off.
        for (const QString &key : {SettingsKey::defaultAgent, SettingsKey::remoteControl,
                                   SettingsKey::skipPermissions, SettingsKey::shareUsage})
            defaults.remove(key);
    }

    void agentsAreMarkedOnlyOnceDetectionHasFinished()
    {
        auto lib = library();
        SettingsView view(*lib);
        QCOMPARE(entries(view), (QStringList{"Claude Code", "Codex", "DeepSeek"}));
        QCOMPARE(view.defaultAgent()->currentText(), QStringLiteral("Claude Code"));

        // Codex alone is reported as installed, so the other two entries get the mark and Codex
        // keeps its plain name.
        detector.finish(detector.calls() - 1, installs({AgentKind::codex}));
        QTRY_VERIFY(lib->hasDetectedAgents());
        QTRY_COMPARE(entries(view),
                     (QStringList{"Claude Code (not installed)", "Codex", "DeepSeek (not installed)"}));
        // Still selectable, and choosing it only changes the setting.
        view.defaultAgent()->setCurrentIndex(2);
        // Qt emits activated for a user's choice and not for setCurrentIndex(), so the test emits
        // it to stand in for the user.
        emit view.defaultAgent()->activated(2);
        // The stored value is the agent's own key, "deepseek", and not the entry's text with its
        // mark.
        QCOMPARE(Defaults::standard().string(SettingsKey::defaultAgent), std::optional<QString>("deepseek"));
    }

    void eachControlWritesItsSettingAtOnce_data()
    {
        QTest::addColumn<QString>("key");
        // What the box shows while nothing is stored. The test expects a click to store the
        // opposite.
        QTest::addColumn<bool>("unset");
        QTest::newRow("remote control") << SettingsKey::remoteControl << true;
        QTest::newRow("skip permissions") << SettingsKey::skipPermissions << false;
    }

    void eachControlWritesItsSettingAtOnce()
    {
        QFETCH(QString, key);
        QFETCH(bool, unset);
        auto lib = library();
        SettingsView view(*lib);
        // Any key other than remote control means the skip-permissions box, so a row for a third
        // setting needs a branch here.
        QCheckBox *box = key == SettingsKey::remoteControl ? view.remoteControl() : view.skipPermissions();
        QCOMPARE(box->isChecked(), unset);
        box->click();
        QCOMPARE(Defaults::standard().boolean(key), !unset);
        // Tells a stored false from a missing value, which matters for remote control, where the
        // click stores false.
        QVERIFY(Defaults::standard().contains(key));
        // A change made elsewhere shows.
        Defaults::standard().setBool(key, unset);
        // The value was written past the view, so the box can follow only by hearing of the
        // change.
        QTRY_COMPARE(box->isChecked(), unset);
    }

    // A value no agent has: nothing chosen, and the value is left alone.
    void anUnknownStoredAgentSelectsNothing()
    {
        // Stored before the view exists, so this tests what the form makes of the value while it
        // is built.
        Defaults::standard().setString(SettingsKey::defaultAgent, QStringLiteral("gemini"));
        auto lib = library();
        SettingsView view(*lib);
        // In a combo box -1 means no current entry.
        QCOMPARE(view.defaultAgent()->currentIndex(), -1);
        QCOMPARE(Defaults::standard().string(SettingsKey::defaultAgent), std::optional<QString>("gemini"));
    }

    // With an analytics key in the bundle the usage section is there too.
    void withAnalyticsUsageSharingIsTheFourthSection()
    {
        QTemporaryDir dir;
        const QString bundle = dir.path() + QStringLiteral("/Ostrel.app");
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                  "<key>AnalyticsKey</key><string>key</string></dict></plist>");
        Bundle::overrideMain(bundle, bundle + QStringLiteral("/Contents/Info.plist"));
        auto lib = library();
        SettingsView view(*lib);
        // The override holds for the whole process. It is undone before the first check because a
        // failing QCOMPARE returns from the test at once and would leave it in force for the tests
        // after it.
        Bundle::resetMain();
        QCOMPARE(view.sections().size(), 4);
        // The pointer is tested first, as shareUsage() is null when there is no usage section. The
        // box is checked although init() removed its key, so sharing counts as on until it is
        // turned off.
        QVERIFY(view.shareUsage() && view.shareUsage()->isChecked());
        QCOMPARE(view.shareUsage()->text(), QStringLiteral("Share anonymous usage counts"));
        view.shareUsage()->click();
        QCOMPARE(Defaults::standard().boolean(SettingsKey::shareUsage), false);
    }

    // Without an analytics key (a bare test program has no bundle) there are
    // three sections; the footers name the chips' keys as Linux binds them.
    void withoutAnalyticsThereAreThreeSections()
    {
        auto lib = library();
        SettingsView view(*lib);
        QCOMPARE(view.sections().size(), 3);
        QVERIFY(!view.shareUsage());
        QCOMPARE(view.width(), 480);
        const QList<QLabel *> labels = view.sections().front()->findChildren<QLabel *>();
        // One matching label is enough, and just the end of its text is compared, so the wording
        // before this sentence can change freely.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
            return label->text().endsWith(QStringLiteral("Pick another for one session with Ctrl+1–3 on its prompt line."));
        }));
        QCOMPARE(view.remoteControl()->text(), QStringLiteral("Open Claude ideas from your phone"));
        QCOMPARE(view.skipPermissions()->text(), QStringLiteral("Start agents without permission prompts"));
    }
};

QTEST_MAIN(SettingsViewTest)
#include "tst_settingsview.moc"
