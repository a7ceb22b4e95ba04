/*
 * Runs the setup sheet and the npm prefix check against stub programs placed in a test home
 * folder. For an npm install the sheet first asks a shell where npm installs, then starts the
 * command in its terminal, and a finished command turns "Close" into "Done". Stubs and tests talk
 * through files in that home folder: a test writes the prefix or a hold file before opening the
 * sheet, and the stubs write back their words, keys and process ids. init() makes a fresh library
 * and window for each test, and cleanup() deletes most of these files so that no test reads an
 * earlier one's lines.
 */
#include "OnboardingFixture.h"

#include "App/Views/Onboarding/NpmPrefixCheck.h"
#include "App/Views/Onboarding/SetupTerminal.h"
#include "App/Views/Terminal/TerminalHost.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "LindricDesign/Components/GlassButton.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

namespace {

// npm as the setup sheet meets it: answers `prefix -g` with the folder the
// test wrote to ~/npm-prefix; `install` records its words and the prefix it
// was given, puts a stub Codex into the prefix's bin folder and, while
// ~/npm-hold exists, stays running with a child of its own.
const QByteArray npmStub = R"sh(
if [ "$1 $2" = "prefix -g" ]; then cat "$HOME/npm-prefix"; exit 0; fi
printf '%s\n' "$*" >> "$HOME/npm-words"
printf '%s\n' "${NPM_CONFIG_PREFIX-unset}" >> "$HOME/npm-given-prefix"
target="${NPM_CONFIG_PREFIX:-$(cat "$HOME/npm-prefix" 2>/dev/null)}"
[ -n "$target" ] || exit 1
mkdir -p "$target/bin"
printf '#!/bin/sh\necho codex-cli 0.177.3\n' > "$target/bin/codex"
chmod +x "$target/bin/codex"
if [ -e "$HOME/npm-hold" ]; then
  sleep 600 &
  echo $! > "$HOME/npm-child"
  wait
fi
)sh";

// Writes every byte it reads from its terminal as two hex digits, a line each.
const QByteArray keysStub = R"sh(
stty raw -echo
echo ready > "$HOME/keys-ready"
while :; do
  dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n' >> "$HOME/keys"
  echo >> "$HOME/keys"
done
)sh";

} // namespace

class SetupTerminalTest : public QObject {
    Q_OBJECT

    OnboardingEnvironment m_env;
    // Declared before the window, so it is also destroyed after it. The sheets in the window are
    // given a plain pointer to this library.
    std::unique_ptr<Library> m_library;
    std::unique_ptr<QWidget> m_window;

    // A prefix no one can write to, root included: a path below a regular file.
    QString unwritablePrefix() const
    {
        // The file has to be there: without it the same path would be a folder not made yet below
        // an existing one, which the check judges writable.
        writeFile(m_env.file(QStringLiteral("a-file")), "x");
        return m_env.file(QStringLiteral("a-file/prefix"));
    }
    void pickPrefix(const QString &prefix) const
    {
        // The npm stub prints this file as it stands for `prefix -g`, so the newline makes the
        // answer a whole line. It has to be written before the sheet opens, because the question
        // is asked then.
        writeFile(m_env.file(QStringLiteral("npm-prefix")), prefix.toUtf8() + '\n');
    }
    // A login shell for the npm question only, named like a POSIX shell.
    QString shellStub(const QString &folder, const QByteArray &script) const
    {
        // The file name has to stay "sh", so stubs are told apart by their folder instead.
        const QString path = m_env.file(folder + QStringLiteral("/sh"));
        writeFile(path, "#!/bin/bash\n" + script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Opens the sheet without blocking, so the test goes on while the command runs. The window
    // owns the sheet, and the returned pointer holds until cleanup() drops the window.
    SetupTerminal *openSheet(const QString &command, SetupTerminal::Options options = {})
    {
        auto *sheet = new SetupTerminal(m_library.get(), SetupCommand{QStringLiteral("Install Codex"), command},
                                        std::move(options), m_window.get());
        sheet->open();
        return sheet;
    }

    // Waits up to 20 seconds for the command to finish, then reads the button once. False means
    // either that time ran out or that the sheet finished without changing its label.
    static bool waitForDone(SetupTerminal *sheet)
    {
        return QTest::qWaitFor([&] { return sheet->isFinished(); }, 20000)
            && sheet->button()->text() == QLatin1String("Done");
    }

private slots:
    void initTestCase()
    {
        m_env.setUp();
        m_env.stub(QStringLiteral("npm"), npmStub);
        m_env.stub(QStringLiteral("keys"), keysStub);
    }

    void init()
    {
        m_library = m_env.library();
        m_window = mainWindow();
    }

    void cleanup()
    {
        // The window goes first because it deletes the sheets, which were handed a pointer to the
        // library.
        m_window.reset();
        m_library.reset();
        // The stub appends to npm-words and npm-given-prefix, and a left-over npm-child would hand
        // the next test the id of a process that is gone. A left-over npm-hold would keep later
        // installs from ending.
        for (const QString name : {"npm-prefix", "npm-words", "npm-given-prefix", "npm-hold", "npm-child", "keys",
                                   "keys-ready"})
            QFile::remove(m_env.file(name));
        // Puts the npm stub back for tests that follow one that removed it.
        m_env.stub(QStringLiteral("npm"), npmStub);
    }

    void aCommandThatEndsAtOnceTurnsCloseIntoDone()
    {
        SetupTerminal *sheet = openSheet(QStringLiteral("echo installed"));
        // Read before the test lets the event loop run again, so even a command as short as echo
        // is still seen as unfinished here.
        QCOMPARE(sheet->button()->text(), QStringLiteral("Close"));
        QVERIFY(sheet->windowModality() == Qt::WindowModal);
        QVERIFY(waitForDone(sheet));
        // The end of the command alone does not close the sheet, so its output stays readable
        // until the button is pressed.
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->note().isEmpty());
        QCOMPARE(sheet->startedPlan()->directory, m_env.home());
        sheet->button()->click();
        QVERIFY(!sheet->isVisible());
        QCOMPARE(sheet->result(), int(QDialog::Accepted));
    }

    // Nothing is said of a command that cannot start; the button stays "Close".
    void aCommandThatCannotStartKeepsClose()
    {
        SetupTerminal::Options options;
        // A home folder that does not exist keeps the command from starting. A plan is still
        // recorded, which is why startedPlan() is set below although nothing runs.
        options.npm.home = m_env.file(QStringLiteral("no-such-home"));
        SetupTerminal *sheet = openSheet(QStringLiteral("echo installed"), options);
        QVERIFY(sheet->startedPlan());
        QVERIFY(QTest::qWaitFor([&] { return !sheet->terminal().isRunning(); }, 10000));
        // Gives events already queued one turn, so that a late switch to "Done" would be caught by
        // the checks that follow.
        QTest::qWait(0);
        QVERIFY(!sheet->isFinished());
        QCOMPARE(sheet->button()->text(), QStringLiteral("Close"));
        sheet->button()->click();
        QVERIFY(!sheet->isVisible());
    }

    // A focused terminal keeps Esc and Return for the program; elsewhere
    // Return presses the button and Esc does nothing.
    void keysGoToTheProgramWhileTheTerminalHasTheKeyboard()
    {
        SetupTerminal *sheet = openSheet(QStringLiteral("keys"));
        // The stub writes this line after it has put its terminal into raw mode. A Return sent
        // earlier could be turned from 0d into 0a by the terminal's usual line handling.
        QVERIFY(!m_env.waitForLine(QStringLiteral("keys-ready")).isEmpty());
        QWidget *view = sheet->terminal().view();
        QVERIFY(QApplication::focusWidget() != view);
        view->setFocus(Qt::MouseFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return view->hasFocus(); }));
        QTest::keyClick(view, Qt::Key_Escape);
        QTest::keyClick(view, Qt::Key_Return);
        // Esc arrives as the byte 1b and Return as 0d, in the order typed and with nothing added
        // between them.
        QVERIFY(QTest::qWaitFor([&] { return readFile(m_env.file(QStringLiteral("keys"))) == "1b\n0d\n"; }, 10000));
        QVERIFY(sheet->isVisible());

        // With the keyboard on the button, Esc would close an ordinary QDialog, so the next check
        // shows that the sheet overrides this.
        sheet->button()->setFocus();
        QTest::keyClick(sheet->button(), Qt::Key_Escape);
        QVERIFY(sheet->isVisible());
        // Taken while the program still runs. The stub loops without end, so its disappearance
        // below can be put down to the sheet closing.
        const auto pid = *sheet->terminal().processID();
        QTest::keyClick(sheet->button(), Qt::Key_Return);
        QVERIFY(!sheet->isVisible());
        QVERIFY(OnboardingEnvironment::waitUntilGone(pid));
    }

    // "Close" and the window's close both stop the install, npm's own
    // children too, and close the sheet.
    void closingStopsTheInstallWithItsChildren_data()
    {
        QTest::addColumn<bool>("byWindow");
        QTest::newRow("Close") << false;
        QTest::newRow("the window's close") << true;
    }

    void closingStopsTheInstallWithItsChildren()
    {
        QFETCH(bool, byWindow);
        pickPrefix(m_env.file(QStringLiteral("prefix")));
        // With this file present the stub does its install and then waits on a `sleep 600` of its
        // own, so the sheet is closed in the middle of a running command.
        writeFile(m_env.file(QStringLiteral("npm-hold")), "");
        SetupTerminal *sheet = openSheet(QStringLiteral("npm install -g @openai/codex"));
        QSignalSpy closed(sheet, &QDialog::finished);
        // The line appears once the stub has started its child, so from here on both processes
        // exist and the button must still say "Close".
        const pid_t child = m_env.waitForLine(QStringLiteral("npm-child")).toInt();
        QVERIFY(OnboardingEnvironment::isAlive(child));
        const pid_t npm = *sheet->terminal().processID();
        QCOMPARE(sheet->button()->text(), QStringLiteral("Close"));

        if (byWindow)
            sheet->close();
        else
            sheet->button()->click();
        // One finished signal for either way of closing: stopping the processes must not close the
        // sheet a second time.
        QCOMPARE(closed.size(), 1);
        QVERIFY(!sheet->isVisible());
        QVERIFY(OnboardingEnvironment::waitUntilGone(npm));
        // The child is checked on its own because ending npm alone would leave the sleep running
        // for up to ten minutes.
        QVERIFY(OnboardingEnvironment::waitUntilGone(child));
    }

    // The install runs as shown; only where npm puts things changes.
    void anInstallGoesToTheHomeFolderWhenNpmsFolderIsNotWritable_data()
    {
        QTest::addColumn<QString>("prefix"); // "unwritable" or "writable"
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("note");
        // The second column is what the stub saw in NPM_CONFIG_PREFIX: a folder below the home
        // folder, or the word "unset", which the stub writes when the variable is not set.
        QTest::newRow("below a regular file") << "unwritable" << ".npm-global" << SetupTerminal::redirectedText();
        QTest::newRow("a folder of the user's") << "writable" << "unset" << QString();
    }

    void anInstallGoesToTheHomeFolderWhenNpmsFolderIsNotWritable()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, given);
        QFETCH(QString, note);
        if (prefix == QLatin1String("unwritable")) {
            pickPrefix(unwritablePrefix());
        } else {
            QDir().mkpath(m_env.file(QStringLiteral("own-prefix")));
            pickPrefix(m_env.file(QStringLiteral("own-prefix")));
        }
        const QString command = QStringLiteral("npm install -g @openai/codex");
        SetupTerminal *sheet = openSheet(command);
        QVERIFY(waitForDone(sheet));
        // The stub leaves before recording anything when asked for `prefix -g`, so the first line
        // here belongs to the install. Its words are unchanged: the new place is passed through
        // the environment.
        QCOMPARE(m_env.waitForLine(QStringLiteral("npm-words")), QStringLiteral("install -g @openai/codex"));
        // ".npm-global" becomes a full path below the test home, while "unset" is compared as the
        // plain word.
        const QString expected = given == QLatin1String("unset") ? given : m_env.file(given);
        QCOMPARE(m_env.waitForLine(QStringLiteral("npm-given-prefix")), expected);
        QCOMPARE(sheet->note(), note);
        QStringList shown;
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            shown << label->text();
        QVERIFY(shown.contains(command));
        // The redirect holds for this one run and leaves no npm settings file behind.
        QVERIFY(!QFileInfo::exists(m_env.file(QStringLiteral(".npmrc"))));
    }

    // When the question gets no answer the command still runs, with a word
    // only when npm is missing; a shell whose start-up hangs is stopped by
    // "Close" along with everything it started.
    void aPrefixQuestionWithoutAnAnswerStillRunsTheCommand_data()
    {
        QTest::addColumn<QByteArray>("shell");
        QTest::addColumn<QString>("note");
        // The stub shell drops its first argument and passes the rest to /bin/sh with a PATH that
        // holds no programs. The question is therefore really run, and it finds no npm.
        QTest::newRow("no npm on the shell's PATH")
            << QByteArray("export PATH=/nonexistent; shift; exec /bin/sh \"$@\"\n") << SetupTerminal::missingNpmText();
        QTest::newRow("a shell that fails") << QByteArray("exit 3\n") << QString();
        QTest::newRow("a shell that cannot start") << QByteArray() << QString();
    }

    void aPrefixQuestionWithoutAnAnswerStillRunsTheCommand()
    {
        QFETCH(QByteArray, shell);
        QFETCH(QString, note);
        // An answered question would send the install to the home folder, so "unset" at the end
        // shows that no redirect was made without an answer.
        pickPrefix(unwritablePrefix());
        SetupTerminal::Options options;
        // A row without a script gets a path where no shell exists. The others use their row name
        // as the folder, so each has a shell of its own.
        options.npm.shell = shell.isEmpty() ? m_env.file(QStringLiteral("nowhere/sh"))
                                            : shellStub(QString::fromLatin1(QTest::currentDataTag()), shell);
        SetupTerminal *sheet = openSheet(QStringLiteral("npm install -g @openai/codex"), options);
        QVERIFY(waitForDone(sheet));
        QCOMPARE(sheet->note(), note);
        QCOMPARE(m_env.waitForLine(QStringLiteral("npm-given-prefix")), QStringLiteral("unset"));
    }

    void closeStopsAPrefixQuestionWhoseShellHangs()
    {
        SetupTerminal::Options options;
        options.npm.shell =
            shellStub(QStringLiteral("hanging"), "sleep 600 &\necho $! > \"$HOME/hang-child\"\nwait\n");
        SetupTerminal *sheet = openSheet(QStringLiteral("npm install -g @openai/codex"), options);
        const pid_t child = m_env.waitForLine(QStringLiteral("hang-child")).toInt();
        QVERIFY(OnboardingEnvironment::isAlive(child));
        QCOMPARE(sheet->button()->text(), QStringLiteral("Close"));
        sheet->button()->click();
        QVERIFY(!sheet->isVisible());
        QVERIFY(OnboardingEnvironment::waitUntilGone(child));
        // The question was still open when the sheet closed, so the install itself was never
        // started.
        QVERIFY(!sheet->startedPlan());
        // cleanup() does not list this file, so the test removes it itself.
        QFile::remove(m_env.file(QStringLiteral("hang-child")));
    }

    void aPrefixQuestionPastItsLimitEndsItsWholeGroup()
    {
        NpmPrefixCheck::Options options;
        // The shell ignores TERM and the sleep it starts inherits that, so TERM alone ends
        // neither. Both have to be gone after the 200 ms limit and the 100 ms grace, which takes a
        // signal that cannot be ignored.
        options.shell = shellStub(QStringLiteral("slow"), "trap '' TERM\nsleep 600 &\necho $! > \"$HOME/slow-child\"\n"
                                                          "while :; do sleep 1; done\n");
        options.timeout = 200ms;
        options.grace = 100ms;
        NpmPrefixCheck check(m_library->paths(), options);
        // Set up before start(), so that no answer can be missed.
        QSignalSpy finished(&check, &NpmPrefixCheck::finished);
        check.start();
        const pid_t child = m_env.waitForLine(QStringLiteral("slow-child")).toInt();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().value<NpmPrefixCheck::Finding>(), NpmPrefixCheck::Finding::unknown);
        QVERIFY(OnboardingEnvironment::waitUntilGone(child));
    }

    void judgesFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("writable");
        QTest::newRow("an existing folder") << "own" << true;
        // Neither lib nor node_modules exists, so the answer has to come from the nearest folder
        // that does, here "own".
        QTest::newRow("not made yet, below one") << "own/lib/node_modules" << true;
        QTest::newRow("below a regular file") << "a-file/lib/node_modules" << false;
        // The user may write to this file, yet nothing can be installed into it, so being writable
        // is not enough.
        QTest::newRow("a regular file") << "a-file" << false;
    }

    void judgesFolders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, writable);
        QDir().mkpath(m_env.file(QStringLiteral("own")));
        writeFile(m_env.file(QStringLiteral("a-file")), "x");
        QCOMPARE(NpmPrefixCheck::isWritable(m_env.file(folder)), writable);
    }

    void readsTheShellsAnswer_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<NpmPrefixCheck::Finding>("finding");
        // The rows build their paths from this folder while the test makes "own" and "a-file"
        // through m_env, so both have to name the same home.
        const QString home = QDir::homePath();
        // Start-up files may print before the answer, so the prefix is whatever follows the
        // marker, not the whole output.
        QTest::newRow("a greeting, then the prefix")
            << QStringLiteral("Welcome back!\n__lindric_npm__%1/own").arg(home) << true
            << NpmPrefixCheck::Finding::writable;
        QTest::newRow("a prefix below a file")
            << QStringLiteral("__lindric_npm__%1/a-file/p\n").arg(home) << true << NpmPrefixCheck::Finding::unwritable;
        QTest::newRow("no npm") << "motd\n__lindric_no_npm__" << true << NpmPrefixCheck::Finding::missing;
        QTest::newRow("an empty prefix") << "__lindric_npm__\n" << true << NpmPrefixCheck::Finding::unknown;
        // "usr" has no leading slash and would depend on the current folder, so it is not judged
        // at all.
        QTest::newRow("a relative prefix") << "__lindric_npm__usr" << true << NpmPrefixCheck::Finding::unknown;
        QTest::newRow("no marker") << "bash: npm: not found" << true << NpmPrefixCheck::Finding::unknown;
        // A well-formed answer does not count when the run failed.
        QTest::newRow("a failed run") << "__lindric_npm__/usr" << false << NpmPrefixCheck::Finding::unknown;
    }

    void readsTheShellsAnswer()
    {
        QFETCH(QString, output);
        QFETCH(bool, succeeded);
        QFETCH(NpmPrefixCheck::Finding, finding);
        QDir().mkpath(m_env.file(QStringLiteral("own")));
        writeFile(m_env.file(QStringLiteral("a-file")), "x");
        QCOMPARE(NpmPrefixCheck::parse(output, succeeded), finding);
    }

    // The real npm reports the prefix of the user's .npmrc; its files stay as they were.
    void realNpmsPrefixIsJudged()
    {
        // Lets the npm installed on the machine answer, so this test needs one. cleanup() puts the
        // stub back.
        m_env.removeStub(QStringLiteral("npm"));
        const QByteArray npmrc = "prefix=" + QFile::encodeName(unwritablePrefix()) + '\n';
        writeFile(m_env.file(QStringLiteral(".npmrc")), npmrc);
        NpmPrefixCheck check(m_library->paths(), {});
        QSignalSpy finished(&check, &NpmPrefixCheck::finished);
        check.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().value<NpmPrefixCheck::Finding>(), NpmPrefixCheck::Finding::unwritable);
        QCOMPARE(readFile(m_env.file(QStringLiteral(".npmrc"))), npmrc);
        // cleanup() leaves .npmrc alone, and the redirect test requires that there is none.
        QFile::remove(m_env.file(QStringLiteral(".npmrc")));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
QTEST_MAIN(SetupTerminalTest)
#include "tst_setupterminal.moc"
