/*
 * Drives the onboarding screen through its real widgets: the agent rows, the terminal sheet their
 * buttons open, the usage notice, and the ways to open a folder or a quick session. Before each
 * test, init() makes a new library and a shown window, and cleanup() takes them down, window
 * first. The fixture's home folder and its stub programs are set up once and shared, so what a
 * test writes there remains for the tests after it. Most tests feed records straight into the
 * library; one runs the real detector after a stub npm has put a Codex program in place.
 */
#include "OnboardingFixture.h"

#include "App/Views/Onboarding/AgentRow.h"
#include "App/Views/Onboarding/OnboardingView.h"
#include "App/Views/Onboarding/SetupTerminal.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "Platform/Bundle/Bundle.h"
#include "LindricDesign/Components/GlassButton.h"

#include <QCoro/QCoroSignal>

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QUrl>

using namespace lindric;
using namespace lindric::testing;

namespace {

// npm's install of Codex: into NPM_CONFIG_PREFIX when given, else into the
// folder the test named as npm's own.
const QByteArray npmStub = R"sh(
if [ "$1 $2" = "prefix -g" ]; then cat "$HOME/npm-prefix"; exit 0; fi
printf '%s\n' "${NPM_CONFIG_PREFIX-unset}" > "$HOME/npm-given-prefix"
target="${NPM_CONFIG_PREFIX:-$(cat "$HOME/npm-prefix" 2>/dev/null)}"
[ -n "$target" ] || exit 1
mkdir -p "$target/bin"
printf '#!/bin/sh\necho codex-cli 0.177.3\n' > "$target/bin/codex"
chmod +x "$target/bin/codex"
)sh";

// The path is what marks an agent as installed: without it the version and sign-in state are still
// stored as given. The path itself is made up, so such a record suits only tests that read records
// and do not start the agent.
AgentInstall record(AgentKind agent, bool installed, std::optional<QString> version, bool signedIn)
{
    AgentInstall install{agent, std::nullopt, std::nullopt, false};
    if (installed)
        install.path = QStringLiteral("/opt/agents/") + rawValue(agent);
    install.version = std::move(version);
    install.isSignedIn = signedIn;
    return install;
}

} // namespace

class OnboardingViewTest : public QObject {
    Q_OBJECT

    OnboardingEnvironment m_env;
    // Declared before the window, so that the window and the views in it, which hold a plain
    // pointer to the library, are destroyed first.
    std::unique_ptr<Library> m_library;
    std::unique_ptr<QWidget> m_window;

    Library &library() { return *m_library; }

    // The window owns the view, so cleanup() deletes it along with the window. No layout places
    // it, hence the explicit size, and a child added to a window already on screen stays hidden
    // until show().
    OnboardingView *showView()
    {
        auto *view = new OnboardingView(m_library.get(), m_window.get());
        view->resize(m_window->size());
        view->show();
        return view;
    }

    // Uses the agent's enum value as the index, so the rows must stand in the order of AgentKind.
    static AgentRow *row(OnboardingView *view, AgentKind agent)
    {
        return view->rows().at(qsizetype(agent));
    }

    // A detection that never ends while the test looks at the rows before it.
    static Library::Options undetected()
    {
        Library::Options options;
        options.detect = []() -> QCoro::Task<QList<AgentInstall>> {
            // The loop is never run; it serves only as an object whose destroyed signal can be
            // awaited. It lives inside the waiting coroutine, so it cannot be destroyed while that
            // waits, and the co_return below is there for the return type.
            QEventLoop never;
            co_await qCoro(&never, &QObject::destroyed);
            co_return {};
        };
        return options;
    }

private slots:
    void initTestCase()
    {
        m_env.setUp();
        m_env.stub(QStringLiteral("npm"), npmStub);
    }

    void init()
    {
        m_library = m_env.library();
        m_window = mainWindow();
    }

    void cleanup()
    {
        // The view uses the library, so the window goes while the library still exists. stopAll()
        // needs the library as well, so a test that resets m_library must put another in its place
        // before it ends.
        m_window.reset();
        StartingEnvironment::stopAll(library());
        m_library.reset();
    }

    // The number is the first word, split at spaces, that starts with a digit. "codex-cli 0.177.3"
    // skips its first word and gives 0.177.3, while "v1.2" starts with a letter and gives nothing.
    void versionNumbers_data()
    {
        QTest::addColumn<QString>("version"); // "-": none
        QTest::addColumn<QString>("number");
        QTest::newRow("number then name") << "2.1.352 (Claude Code)" << "2.1.352";
        QTest::newRow("name then number") << "codex-cli 0.177.3" << "0.177.3";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("none") << "-" << "";
        QTest::newRow("a letter first") << "v1.2" << "";
        QTest::newRow("no number") << "claude" << "";
        QTest::newRow("double spaces") << "deepseek  1.0" << "1.0";
        // Arabic-Indic digits count as digits too, and come back as written rather than converted.
        QTest::newRow("digits of another script") << "أداة ٣.٠" << "٣.٠";
    }

    void versionNumbers()
    {
        QFETCH(QString, version);
        QFETCH(QString, number);
        // Only the dash becomes a missing version; the empty text stays a version that is present
        // but empty, so both cases are covered.
        const std::optional<QString> text = version == QLatin1String("-") ? std::nullopt : std::optional(version);
        QCOMPARE(AgentRow::versionNumber(text), number);
    }

    // What each row says and offers, from the library's record.
    void rowsFollowTheRecords_data()
    {
        QTest::addColumn<AgentInstall>("install");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<AgentRow::Action>("action");
        QTest::addColumn<QString>("command");
        QTest::newRow("ready") << record(AgentKind::claude, true, QStringLiteral("2.0.14 (Claude Code)"), true)
                               << "2.0.14" << AgentRow::Action::ready << "";
        // Without a version the number is empty, but the sign-in part keeps its leading separator,
        // so the subtitle starts with a space and a dot.
        QTest::newRow("not signed in, no version") << record(AgentKind::codex, true, std::nullopt, false)
                                                   << " · not signed in" << AgentRow::Action::signIn << "codex login";
        // An installed, signed-in agent is ready even when its version text holds no number; only
        // the subtitle is left empty.
        QTest::newRow("signed in, no number") << record(AgentKind::deepseek, true, QStringLiteral("deepseek"), true)
                                              << "" << AgentRow::Action::ready << "";
        // DeepSeek has no install command to offer, so its row shows no button, unlike the two
        // agents below.
        QTest::newRow("DeepSeek not installed") << record(AgentKind::deepseek, false, std::nullopt, false)
                                                << "Not installed" << AgentRow::Action::none << "";
        QTest::newRow("Claude Code not installed")
            << record(AgentKind::claude, false, std::nullopt, false) << "Not installed" << AgentRow::Action::install
            << "npm install -g @anthropic-ai/claude-code";
        QTest::newRow("Codex not installed") << record(AgentKind::codex, false, std::nullopt, false)
                                             << "Not installed" << AgentRow::Action::install
                                             << "npm install -g @openai/codex";
    }

    void rowsFollowTheRecords()
    {
        QFETCH(AgentInstall, install);
        QFETCH(QString, subtitle);
        QFETCH(AgentRow::Action, action);
        QFETCH(QString, command);
        // Only the agent under test gets a record, so the rows of the others say nothing about
        // this case and are not looked at.
        LibraryTestAccess::setAgents(library(), {install});
        OnboardingView *view = showView();
        AgentRow *shown = row(view, install.agent);
        QCOMPARE(shown->subtitleText(), subtitle);
        QCOMPARE(shown->shownAction(), action);
        const bool hasButton = action == AgentRow::Action::signIn || action == AgentRow::Action::install;
        // isVisible() is true only when the parents are on screen as well, which showView() has
        // seen to.
        QCOMPARE(shown->actionButton()->isVisible(), hasButton);
        if (!hasButton)
            return;
        QCOMPARE(shown->actionButton()->text(), action == AgentRow::Action::signIn ? "Sign in" : "Install");
        shown->actionButton()->click();
        // Must hold before the lines below dereference running(); a failing QVERIFY leaves the
        // test here.
        QVERIFY(view->running());
        QCOMPARE(view->running()->command, command);
        QCOMPARE(view->running()->title, (action == AgentRow::Action::signIn ? QStringLiteral("Sign in to %1")
                                                                             : QStringLiteral("Install %1"))
                                             .arg(displayName(install.agent)));
        // Pressed without waiting for the command to finish, since this test is only about which
        // command and title the row chose.
        view->setupSheet()->button()->click();
    }

    void beforeDetectionEveryRowIsLooking()
    {
        // The fixture marks its libraries detected; a fresh one is not.
        auto fresh = std::make_unique<Library>(AppPaths(m_env.scratch(QStringLiteral("fresh"))), undetected());
        // Has no parent and is never shown. It is declared after the library, so it is destroyed
        // before it.
        OnboardingView view(fresh.get());
        for (AgentRow *shown : view.rows()) {
            QCOMPARE(shown->subtitleText(), QStringLiteral("Looking…"));
            QCOMPARE(shown->shownAction(), AgentRow::Action::none);
            // isVisible() would be false for every child of a view that is not shown. isHidden()
            // is true only if the button itself was hidden, which is what matters here.
            QVERIFY(shown->actionButton()->isHidden());
        }
        // The loop above would also pass with no rows at all, so their number is checked
        // separately.
        QCOMPARE(view.rows().size(), 3);
    }

    // The notice shows only with analytics: a key in a real application bundle.
    void theUsageNoticeNeedsAnalytics_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a bundle with a key") << "Ostrel.app" << true << true;
        QTest::newRow("a bundle without a key") << "Plain.app" << false << false;
        // The key alone is not enough: this folder holds the same Info.plist as the first row, but
        // its name does not end in .app.
        QTest::newRow("a bare executable with a key") << "bin" << true << false;
    }

    void theUsageNoticeNeedsAnalytics()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, hasKey);
        QFETCH(bool, shown);
        const QString path = m_env.scratch(QStringLiteral("bundles/") + bundle);
        // Without a key the whole entry is left out, so the property list stays well formed and
        // simply lacks AnalyticsKey.
        const QByteArray key = hasKey ? "<key>AnalyticsKey</key><string>key</string>" : "";
        writeFile(path + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + key
                      + "<key>CFBundleName</key><string>Ostrel</string></dict></plist>\n");
        Bundle::overrideMain(path, path + QStringLiteral("/Contents/Info.plist"));
        // The override would outlast this test. The guard undoes it even when a failing check
        // returns early, and waysIn() relies on there being no bundle. The view below is created
        // later, so it is destroyed before the reset.
        const auto restore = qScopeGuard([] { Bundle::resetMain(); });
        OnboardingView view(m_library.get());
        QCOMPARE(view.usageNotice() != nullptr, shown);
        if (shown)
            QCOMPARE(view.usageNotice()->text(), OnboardingView::usageText());
    }

    void waysIn()
    {
        OnboardingView *view = showView();
        // Not running from a bundle: no analytics, no usage notice.
        QVERIFY(!view->usageNotice());
        QCOMPARE(view->openFolderButton()->text(), QStringLiteral("Open a folder…"));
        // The key combination is only named in the tooltip; the button itself carries no shortcut.
        QVERIFY(view->openFolderButton()->shortcut().isEmpty());
        QVERIFY(view->openFolderButton()->toolTip().contains(QStringLiteral("Ctrl+Shift+O")));
        view->quickSessionButton()->click();
        // Both exist as soon as click() returns, so no wait is needed.
        QVERIFY(library().quickProject());
        QVERIFY(library().draft());
    }

    void droppedItems_data()
    {
        QTest::addColumn<QStringList>("items"); // folder names below the scratch folder; "file:", "web:", "gone:"
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("two folders and a file") << QStringList{"one", "file:notes.txt", "two/"}
                                                << QStringList{"one", "two/"};
        QTest::newRow("only files") << QStringList{"file:a.txt", "file:b.txt"} << QStringList{};
        // The address ends in a slash like a folder, but it is not a local file and must be passed
        // over without spoiling the rest of the drop.
        QTest::newRow("a web link") << QStringList{"web:https://example.com/site/", "one"} << QStringList{"one"};
        QTest::newRow("a vanished folder") << QStringList{"gone:was-here", "two"} << QStringList{"two"};
    }

    void droppedItems()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, folders);
        const QString base = m_env.scratch(QStringLiteral("drops"));
        QDir().mkpath(base + QStringLiteral("/one"));
        QDir().mkpath(base + QStringLiteral("/two"));
        QList<QUrl> urls;
        for (const QString &item : items) {
            // mid(5) drops the five characters of "file:" or "gone:", and mid(4) the four of
            // "web:".
            if (item.startsWith(QLatin1String("file:"))) {
                writeFile(base + u'/' + item.mid(5), "x");
                urls << QUrl::fromLocalFile(base + u'/' + item.mid(5));
            } else if (item.startsWith(QLatin1String("web:"))) {
                urls << QUrl(item.mid(4));
            } else if (item.startsWith(QLatin1String("gone:"))) {
                // Built like a file's address, but nothing is created on disk, so the path leads
                // nowhere when the drop arrives.
                urls << QUrl::fromLocalFile(base + u'/' + item.mid(5));
            } else {
                urls << QUrl::fromLocalFile(base + u'/' + item);
            }
        }
        // The drop event keeps only a pointer to this, so it must live until the event has been
        // handled.
        QMimeData data;
        data.setUrls(urls);
        QStringList expected;
        // Projects are expected under clean paths: "two/" was dropped with its slash but opens as
        // the folder "two".
        for (const QString &folder : folders)
            expected << QDir::cleanPath(base + u'/' + folder);

        OnboardingView *view = showView();
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // QApplication passes a drop on only during a drag it runs itself; the
        // screen's own handling is what a file manager's drop reaches.
        static_cast<QObject *>(view)->event(&drop);
        // One usable folder is enough for the drop to be accepted; a drop of files alone is
        // refused.
        QCOMPARE(drop.isAccepted(), !folders.isEmpty());
        // Folders open asynchronously, so the count is awaited. The comparison below then also
        // requires the order in which they were dropped.
        QVERIFY(QTest::qWaitFor([&] { return library().projects().size() == size_t(folders.size()); }, 10000));
        QStringList opened;
        for (const Project &project : library().projects())
            opened << project.path;
        QCOMPARE(opened, expected);
    }

    // Install, then detection with the real detector finds Codex where npm put it.
    void anInstallIntoTheHomeFolderIsFoundAfterTheSheetCloses()
    {
        // The library from init() goes before another is made on the same home folder; no view has
        // been created yet that could still point to it.
        m_library.reset();
        // The real detector asks each agent for its version.
        QFile::remove(m_env.home() + QStringLiteral("/.local/bin/codex"));
        // These stubs answer the version question and exit. Codex gets none and the fixture's copy
        // is removed above, so the Codex found later is the one npm installs.
        m_env.stub(QStringLiteral("claude"), "echo '2.0.14 (Claude Code)'\n");
        m_env.stub(QStringLiteral("deepseek"), "echo 'deepseek 1.0'\n");
        Library::Options options;
        options.detect = [] { return AgentDetector::detect(); };
        QList<AgentInstall> before = StartingEnvironment::allInstalled();
        // The other agents stay installed, so only the Codex row starts out offering an install.
        before[qsizetype(AgentKind::codex)] = record(AgentKind::codex, false, std::nullopt, false);
        m_library = m_env.library(before, options);
        writeFile(m_env.file(QStringLiteral("a-file")), "x");
        // npm's own prefix is placed below a plain file, where no folder can be made. The install
        // can therefore succeed only with another prefix, and the check further down expects
        // .npm-global in the home folder. The stub would have noted "unset" had it been given
        // none.
        writeFile(m_env.file(QStringLiteral("npm-prefix")), QFile::encodeName(m_env.file(QStringLiteral("a-file/p"))));

        OnboardingView *view = showView();
        AgentRow *codex = row(view, AgentKind::codex);
        QCOMPARE(codex->shownAction(), AgentRow::Action::install);
        codex->actionButton()->click();
        SetupTerminal *sheet = view->setupSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->command().command, QStringLiteral("npm install -g @openai/codex"));
        QVERIFY(QTest::qWaitFor([&] { return sheet->isFinished(); }, 20000));
        QCOMPARE(sheet->button()->text(), QStringLiteral("Done"));
        QCOMPARE(m_env.waitForLine(QStringLiteral("npm-given-prefix")), m_env.file(QStringLiteral(".npm-global")));

        sheet->button()->click();
        QVERIFY(!view->running());
        // The press above starts a new detection, which runs real programs and so gets a long
        // limit. The same row object is updated in place: Codex now has a path but no sign-in, so
        // Install turns into Sign in.
        QVERIFY(QTest::qWaitFor([&] { return codex->shownAction() == AgentRow::Action::signIn; }, 30000));
        // The installed stub prints "codex-cli 0.177.3", of which the row keeps the number.
        QCOMPARE(codex->subtitleText(), QStringLiteral("0.177.3 · not signed in"));
    }

    // Each opening runs the command again in a terminal of its own.
    void aSecondOpeningStartsAFreshTerminal()
    {
        OnboardingView *view = showView();
        // Each run appends one line to the file, so its contents at the end tell how often the
        // command ran.
        const SetupCommand command{QStringLiteral("Sign in to Codex"),
                                   QStringLiteral("echo run >> \"$HOME/sign-ins\"")};
        view->run(command);
        QPointer<SetupTerminal> first = view->setupSheet();
        // While a sheet is open, another command does not replace it: the same sheet stays and
        // goes on with its own command.
        view->run(SetupCommand{QStringLiteral("Other"), QStringLiteral("true")});
        QCOMPARE(view->setupSheet(), first.data());
        QVERIFY(QTest::qWaitFor([&] { return first->isFinished(); }, 20000));
        first->button()->click();
        // The sheet is deleted some time after the press, not during it. Waiting for the pointer
        // to clear ensures that the sheet seen next is a new one.
        QVERIFY(QTest::qWaitFor([&] { return !first; }));

        view->run(command);
        SetupTerminal *second = view->setupSheet();
        QVERIFY(second && second->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return second->isFinished(); }, 20000));
        // Two lines mean that each opening ran the command exactly once.
        QCOMPARE(readFile(m_env.file(QStringLiteral("sign-ins"))), QByteArray("run\nrun\n"));
    }
};

QTEST_MAIN(OnboardingViewTest)
#include "tst_onboardingview.moc"
