/*
 * Tests the focus layout from its split and result bar down to the bytes an agent receives. For
 * the layout tests, show() builds an idea in a clone, a Library, a FocusView in a window and an
 * agent waiting at its prompt. A result is then offered to the session, buttons are clicked, and
 * env.typed() reads back what reached the agent; finish() stops the agents while the Library still
 * exists. The text tests call static functions and need none of this. main() starts a private
 * session bus before the application, because initTestCase puts a fake file manager on it.
 */
#include "App/Views/Focus/AskAgentButtons.h"
#include "App/Views/Focus/FocusView.h"
#include "App/Views/Focus/ResultBar.h"
#include "App/Views/Focus/ResultPane.h"
#include "App/Views/Focus/WaitingView.h"
#include "App/Views/Terminal/SessionTerminal.h"
#include "App/Views/Terminal/TerminalHost.h"
#include "LindricDesign/Components/Backdrop.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Desktop/Desktop.h"
#include "ResultKit/View/ResultView.h"
#include "ResultKit/View/VideoResult.h"

#include "IdeasFixture.h"
#include "PrivateSessionBus.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMediaPlayer>
#include <QProcess>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtTest>

#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

namespace {

// Runs ffmpeg to its end, for two minutes at most, and prints its error output when it fails, so a
// failed check in initTestCase comes with the reason.
bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    // -y overwrites without asking; a question on the console would hold the run until the
    // timeout.
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    // waitForFinished also returns false when the program can't be started, so a missing ffmpeg
    // ends here too.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Records the addresses the desktop is asked to open.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    // Grows over the whole run; a test clears it before the step it wants to check.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, given as a string in initTestCase, so a rename
    // here must be made there as well.
    void open(const QUrl &url) { opened.append(url); }
};

// Points at the bus on main's stack and doesn't own it; main sets it before the tests run.
PrivateSessionBus *g_bus = nullptr;

} // namespace

// The focus layout over a real Library: the split, the waiting view, the
// result bar and the ask buttons typing into an agent that records its input.
class FocusTest : public QObject {
    Q_OBJECT
    IdeasEnvironment env;
    // Holds the encoded videos for the whole run; show() copies them into an idea's folder, so a
    // test can't spoil them for the next.
    QTemporaryDir media;
    QString clip;  // 80 s, one frame a second
    // 6 s at two frames a second, for tests in which the length hardly matters and a save should
    // be quick.
    QString shortClip;
    FakeFileManager fileManager;
    OpenedAddresses browser;

    // What show() built. Members are destroyed in reverse order, so the window and the FocusView
    // inside it go before the Library they point to; keep `library` first. The window owns `focus`
    // through its layout.
    struct Shown {
        std::unique_ptr<Library> library;
        Project project;
        Idea idea;
        std::unique_ptr<QWidget> window;
        FocusView *focus = nullptr;
        IdeaSession *session() const { return library->session(idea.id); }
    };

    // One idea in a clone, its folder holding the `files` (source, name)
    // copied in before its agent starts watching it, shown in a focus layout in
    // a window; the agent is at its prompt when it returns.
    Shown show(const QList<std::pair<QString, QString>> &files = {}, const QString &task = QString(),
               const QString &hue = QStringLiteral("blue"), ProjectKind kind = ProjectKind::website)
    {
        env.fresh();
        Shown shown;
        shown.project = env.folderProject(QStringLiteral("site"));
        shown.project.hue = hue;
        shown.project.kind = kind;
        shown.idea = IdeasEnvironment::cloneIdea(shown.project, QStringLiteral("Red theme"));
        shown.idea.task = task;
        // No page of its own, so nothing is found as its result by itself.
        QFile::remove(shown.idea.copyPath + QStringLiteral("/index.html"));
        // QFile::copy doesn't overwrite, so a name already present in the clone stops the run
        // instead of testing the wrong file.
        for (const auto &[source, name] : files)
            if (!QFile::copy(source, shown.idea.copyPath + QLatin1Char('/') + name))
                qFatal("cannot copy %s", qPrintable(source));
        // The project takes its own copy of the idea, so the task must be set before this line; a
        // later change to shown.idea doesn't reach the Library.
        shown.project.ideas = {shown.idea};
        shown.library = env.library({shown.project});
        shown.window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(shown.window.get());
        column->setContentsMargins(0, 0, 0, 0);
        shown.focus = new FocusView(shown.library.get(), shown.idea.id);
        column->addWidget(shown.focus);
        shown.window->resize(1200, 700);
        shown.window->show();
        if (!QTest::qWaitForWindowExposed(shown.window.get()))
            qFatal("the window did not show");
        // QVERIFY can't be used in a function that returns a value, so a failed set-up step aborts
        // the run through qFatal.
        if (!QTest::qWaitFor([&] { return env.atPrompt(shown.idea.id); }, 15000))
            qFatal("the agent did not start");
        return shown;
    }

    // Makes a file of the idea's folder the session's result.
    static QString offer(Shown &shown, const QString &name)
    {
        const QString file = shown.idea.copyPath + QLatin1Char('/') + name;
        // from() returns an optional that is used unchecked, so `name` must be one it accepts as a
        // result.
        shown.session()->show(*ResultTarget::from(file), IdeaSession::Offer::explicitly);
        return file;
    }

    // Null while the result is hidden. Looked up anew on each call, because hiding the result
    // deletes the pane and its bar.
    static ResultBar *bar(const Shown &shown)
    {
        return shown.focus->resultPane() ? shown.focus->resultPane()->bar() : nullptr;
    }

    // Null until the bar has that many buttons, so tests can poll it with QTRY_VERIFY. For a
    // video, index 0 asks about the frame and 1 about the whole video; an image has index 0 alone.
    static GlassButton *askButton(const Shown &shown, int index)
    {
        ResultBar *b = bar(shown);
        if (!b || !b->askButtons() || b->askButtons()->buttons().size() <= index)
            return nullptr;
        return b->askButtons()->buttons().at(index);
    }

    // Writes below the working folder for a person to look at; no check reads the pictures. A
    // failed save is recorded, but QVERIFY leaves just this helper and the calling test goes on.
    void screenshot(QWidget *widget, const QString &name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        QVERIFY(widget->grab().save(QStringLiteral("screenshots/%1.png").arg(name)));
    }

    // Has to run while the Library still exists, so a test that drops the Library itself calls
    // this first.
    static void finish(Shown &shown) { IdeasEnvironment::stopAll(*shown.library); }

private slots:
    void initTestCase()
    {
        env.setUp();
        QVERIFY(media.isValid());
        clip = media.filePath(QStringLiteral("clip.mp4"));
        // 80 frames of 64 × 36 keep the encoding quick, while the length passes a minute, so that
        // time stamps with minutes get tested.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=1:duration=80", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", clip}));
        shortClip = media.filePath(QStringLiteral("short.mp4"));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=2:duration=6", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", shortClip}));
        QVERIFY(g_bus && g_bus->isRunning());
        QVERIFY(fileManager.serve(g_bus->connect(QStringLiteral("fake-file-manager"))));
        Desktop::setRevealTimeout(2000);
        // These handlers catch what the desktop would open, so no real browser starts and a test
        // can compare the addresses.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    }

    void cleanupTestCase()
    {
        // The handlers point at a member of this object, so they are removed while it still
        // exists.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // A test that fails between setting a look and clearing it leaves the shared theme
        // changed; this clears it in any case.
        Theme::shared().setOverride(std::nullopt);
    }

    // ------------------------------------------------------------- texts

    void headlines_data()
    {
        // The status travels as an int and is cast back in the test, so the enum needs no
        // registration as a column type.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("headline");
        // Done and running would each suggest another text; preparing beats both and names the
        // idea instead of the agent.
        QTest::newRow("preparing wins over any status") << int(IdeaStatus::done) << true << true
                                                        << "Setting up “Red theme”";
        QTest::newRow("needs you") << int(IdeaStatus::needsYou) << false << true << "Codex needs you";
        QTest::newRow("done") << int(IdeaStatus::done) << false << false << "Codex is done";
        QTest::newRow("failed") << int(IdeaStatus::failed) << false << false << "Something went wrong";
        // This row and the next differ in `running` alone: an idle idea's headline depends on
        // whether its agent still runs.
        QTest::newRow("idle and running") << int(IdeaStatus::idle) << false << true << "Ready when you are";
        QTest::newRow("idle and stopped") << int(IdeaStatus::idle) << false << false << "Codex isn't running";
        QTest::newRow("working") << int(IdeaStatus::working) << false << true << "Codex is working on it";
    }
    void headlines()
    {
        QFETCH(int, status);
        QFETCH(bool, preparing);
        QFETCH(bool, running);
        QFETCH(QString, headline);
        QCOMPARE(WaitingView::headline(QStringLiteral("Red theme"), AgentKind::codex, IdeaStatus(status), preparing,
                                       running),
                 headline);
    }

    void shownNamesFilesInsideTheFolderRelatively_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("frame inside") << "/w/idea" << "/w/idea/.ostrel/frames/a-0m0s.png" << ".ostrel/frames/a-0m0s.png";
        QTest::newRow("spaces") << "/w/my idea" << "/w/my idea/my shot.png" << "my shot.png";
        QTest::newRow("non-ASCII") << "/w/idée" << "/w/idée/café ☕.png" << "café ☕.png";
        QTest::newRow("folder with a trailing slash") << "/w/idea/" << "/w/idea/a.png" << "a.png";
        // The path is cleaned before it is compared: sub/../a.png is a.png inside the folder.
        QTest::newRow("unclean path") << "/w/idea" << "/w/idea/sub/../a.png" << "a.png";
        QTest::newRow("elsewhere") << "/w/idea" << "/tmp/a.png" << "/tmp/a.png";
        // A plain comparison of beginnings would take /w/idea-2 for a part of /w/idea; the match
        // must end at a folder boundary.
        QTest::newRow("a folder beginning like the idea's") << "/w/idea" << "/w/idea-2/a.png" << "/w/idea-2/a.png";
    }
    void shownNamesFilesInsideTheFolderRelatively()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, shown);
        QCOMPARE(AskAgentButtons::shown(folder, file), shown);
    }

    void prompts_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("expected");
        const QString file = QStringLiteral(".ostrel/frames/clip-sheet.png");
        // Fractions of a second are dropped, not rounded: 75.9 s is 1:15, not 1:16. In the next
        // row 3725 s is 1 h, 2 min and 5 s, hence 1:02:05. The prompts end in a space, so the user
        // can type on.
        QTest::newRow("frame at 75.9 s") << AskAgentButtons::framePrompt("f.png", 75.9, "clip.mp4")
                                         << "Look at f.png, the frame at 1:15 of clip.mp4. ";
        QTest::newRow("frame at 3725 s") << AskAgentButtons::framePrompt("f.png", 3725, "v.mov")
                                         << "Look at f.png, the frame at 1:02:05 of v.mov. ";
        QTest::newRow("frame with no player") << AskAgentButtons::framePrompt("f.png", 0, "v.mov")
                                              << "Look at f.png, the frame at 0:00 of v.mov. ";
        // Keeps the count at 12 so that the rows vary the interval alone.
        auto sheet = [&](double every) { return AskAgentButtons::videoPrompt(file, 12, every, "clip.mp4"); };
        auto sheetText = [&](const char *interval) {
            return QStringLiteral("Look at %1: 12 frames of clip.mp4, one every %2, each labelled with its time. ")
                .arg(file, QLatin1String(interval));
        };
        // Intervals are rounded, unlike the frame's time: 2.5 becomes 3 s, and 59.6 becomes 60 s,
        // not 1:00. At 75 s the text changes to the stamp 1:15.
        QTest::newRow("interval 2.5 s rounds up") << sheet(2.5) << sheetText("3 s");
        QTest::newRow("interval 5 s") << sheet(5) << sheetText("5 s");
        QTest::newRow("interval 59.6 s stays in seconds") << sheet(59.6) << sheetText("60 s");
        QTest::newRow("interval 75 s as a stamp") << sheet(75) << sheetText("1:15");
        QTest::newRow("image") << AskAgentButtons::imagePrompt("shot.png") << "Look at shot.png. ";
    }
    void prompts()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, expected);
        QCOMPARE(prompt, expected);
    }

    void askButtonsPerResult_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("buttons");
        // The order matters: askButton() and the click tests pick these two by index.
        const QStringList video{"Ask About This Frame", "Ask About the Whole Video"};
        QTest::newRow("video file") << "/w/idea/clip.mp4" << video;
        QTest::newRow("image file") << "/w/idea/shot.png" << QStringList{"Ask About This Image"};
        // The extension is matched whatever its case.
        QTest::newRow("JPEG in capitals") << "/w/idea/SHOT.JPG" << QStringList{"Ask About This Image"};
        QTest::newRow("PDF") << "/w/idea/deck.pdf" << QStringList{};
        QTest::newRow("3D model") << "/w/idea/part.stl" << QStringList{};
        // The ending alone doesn't decide: a web address is a page, with no file on disk to name
        // to the agent.
        QTest::newRow("page address ending in .png") << "http://localhost:3000/shot.png" << QStringList{};
        QTest::newRow("local server") << "http://localhost:5173" << QStringList{};
    }
    void askButtonsPerResult()
    {
        QFETCH(QString, result);
        QFETCH(QStringList, buttons);
        const std::optional<ResultTarget> target = ResultTarget::from(result);
        QVERIFY(target);
        QCOMPARE(AskAgentButtons::buttonsFor(*target), buttons);
    }

    void typeableDropsEveryControl()
    {
        // Mixes line breaks, escape, Ctrl+C, delete, the one-character form of escape plus
        // bracket, and a tab. Escape followed by [201~ ends a bracketed paste in a terminal;
        // without the escape, the rest is plain text and stays. Accented letters and symbols stay
        // too.
        const QString text = QStringLiteral("a\nb\rc") + QChar(0x1B) + QStringLiteral("[201~d") + QChar(0x03)
                             + QStringLiteral("e") + QChar(0x7F) + QChar(0x9B) + QStringLiteral("f\tg é☕");
        QCOMPARE(AskAgentButtons::typeable(text), QStringLiteral("abc[201~defg é☕"));
    }

    // ------------------------------------------------------------- layout

    void theSplitKeepsItsMinimumsAndHidingTheResultGivesTheTerminalTheWidth()
    {
        Shown shown = show();
        FocusView *focus = shown.focus;
        // A QPointer turns null when the pane is deleted, which is how the test sees it go further
        // down.
        QPointer<ResultPane> pane = focus->resultPane();
        QVERIFY(pane);
        QVERIFY(!focus->splitter()->childrenCollapsible());
        // 720 : 480 at first, whatever the width.
        const double ratio = double(focus->terminal()->width()) / pane->width();
        // 720 / 480 is 1.5; the tolerance leaves room for the divider and for rounding to whole
        // pixels.
        QVERIFY2(qAbs(ratio - 1.5) < 0.05, qPrintable(QString::number(ratio)));
        // Dragging the divider stops at the minimums.
        focus->splitter()->setSizes({2000, 10});
        QCOMPARE(pane->width(), 320);
        focus->splitter()->setSizes({10, 2000});
        QCOMPARE(focus->terminal()->width(), 420);

        // Holds the link beyond its pane. Once the pane is gone the use count must be 1, this
        // copy; more would mean that something still keeps the old video.
        const std::shared_ptr<VideoLink> link = pane->video();
        shown.library->setShowingResult(false);
        QTRY_VERIFY(!pane);
        QCOMPARE(focus->resultPane(), nullptr);
        QTRY_COMPARE(focus->terminal()->width(), focus->width());
        QCOMPARE(link.use_count(), 1); // nothing else holds the old link

        shown.library->setShowingResult(true);
        QTRY_VERIFY(focus->resultPane());
        // A pane shown again starts with a link of its own and no player, while the terminal's
        // view has stayed in its host throughout.
        QVERIFY(focus->resultPane()->video() != link);
        QVERIFY(!focus->resultPane()->video()->player);
        QVERIFY(focus->terminal()->host()->holdsView());
        finish(shown);
    }

    void withoutAResultThePaneWaitsAndTheBarShowsOnlyTheStatus()
    {
        // An unknown hue name falls back to blue, and a quick project gets the terminal glyph; the
        // checks below rely on both.
        Shown shown = show({}, QString(), QStringLiteral("no such hue"), ProjectKind::quick);
        ResultPane *pane = shown.focus->resultPane();
        QTRY_COMPARE(pane->waitingView()->headlineText(), QStringLiteral("Ready when you are"));
        QVERIFY(!pane->showsResult());
        WaitingView *waiting = pane->waitingView();
        QCOMPARE(waiting->taskText(), QStringLiteral("“”"));
        QCOMPARE(waiting->glyph()->kind(), GlyphKind::terminal);
        QCOMPARE(waiting->glyph()->hue(), ProjectHue::blue);
        QCOMPARE(waiting->backdrop()->tint(), color(ProjectHue::blue, Theme::look(waiting)));
        ResultBar *b = pane->bar();
        QCOMPARE(b->statusText(), QStringLiteral("Idle"));
        for (QWidget *control : {static_cast<QWidget *>(b->lockButton()), static_cast<QWidget *>(b->reloadButton()),
                                 static_cast<QWidget *>(b->showButton()), static_cast<QWidget *>(b->browserButton())})
            QVERIFY(!control->isVisible());
        QVERIFY(!b->askButtons());
        QCOMPARE(b->labelText(), QString());
        // The bar spans the pane less its 8 px sides, 8 px above the bottom.
        QCOMPARE(b->height(), 36);
        QCOMPARE(b->width(), pane->width() - 16);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. In a pane 700
        // high the bar ends at row 691 and, being 36 high, starts at 656.
        QCOMPARE(b->geometry().bottom(), pane->height() - 1 - 8);

        for (bool dark : {false, true}) {
            // The override applies to the whole process, so it is cleared after the loop.
            Theme::shared().setOverride(Look{dark, {}, false});
            QTest::qWait(50);
            screenshot(shown.window.get(), dark ? "waiting-dark" : "waiting-light");
        }
        Theme::shared().setOverride(std::nullopt);

        // A stopped agent changes the headline at once.
        shown.session()->terminal().stop();
        // An agent stopped this way counts as failed, not idle; otherwise the headline would be
        // “Codex isn't running”.
        QTRY_COMPARE(waiting->headlineText(), QStringLiteral("Something went wrong"));
        finish(shown);
    }

    void aLongTaskIsCutAfterFourLines()
    {
        // 30 times 34 characters, about a thousand in all, far more than four lines of the pane
        // can hold.
        Shown shown = show({}, QStringLiteral("Make the landing page feel warmer ").repeated(30));
        WaitingView *waiting = shown.focus->resultPane()->waitingView();
        QTRY_VERIFY(waiting->taskText().startsWith(QStringLiteral("“Make the landing")));
        QCOMPARE(waiting->taskLineCount(), 4);
        finish(shown);
    }

    // ------------------------------------------------------------- asking

    void askAboutThisFrameSavesTheFrameOnScreenAndTypesItsPrompt()
    {
        Shown shown = show({{clip, QStringLiteral("clip.mp4")}});
        offer(shown, QStringLiteral("clip.mp4"));
        ResultPane *pane = shown.focus->resultPane();
        QTRY_VERIFY(pane->showsResult());
        QTRY_VERIFY(pane->video()->player);
        QPointer<QMediaPlayer> player = pane->video()->player.data();
        // A known duration shows that the file is loaded; the seek below needs that.
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0, 10000);
        player->pause();
        player->setPosition(75900);
        QTRY_COMPARE_WITH_TIMEOUT(player->position(), qint64(75900), 10000);
        player->play();
        QTRY_VERIFY(askButton(shown, 1));
        QCOMPARE(bar(shown)->labelText(), QStringLiteral("clip.mp4"));
        QTRY_VERIFY(askButton(shown, 0)->isVisible() && askButton(shown, 1)->isVisible());
        screenshot(shown.window.get(), "video-ask-buttons");

        // Playing for the screenshot has moved the position on, so it is paused and set again.
        // 75.9 s then gives 1m15s in the file's name and 1:15 in the text.
        player->pause();
        player->setPosition(75900);
        QTRY_COMPARE_WITH_TIMEOUT(player->position(), qint64(75900), 10000);
        askButton(shown, 0)->click();
        const QByteArray prompt = "Look at .ostrel/frames/clip-1m15s.png, the frame at 1:15 of clip.mp4. ";
        // The comparison is exact, so it also shows that no line break follows: the prompt waits
        // in the agent's input for the user to finish and send it.
        QTRY_COMPARE_WITH_TIMEOUT(env.typed(shown.idea.id), prompt, 20000);
        QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(QFileInfo(shown.idea.copyPath + "/.ostrel/frames/clip-1m15s.png").isFile());
        // A lone * makes git ignore the whole folder, this file included, so saved frames don't
        // show up as changes of the idea.
        QCOMPARE(readFile(shown.idea.copyPath + "/.ostrel/.gitignore"), QByteArray("*\n"));
        QTRY_VERIFY(askButton(shown, 0)->isEnabled());

        // The whole video: 80 s gives 16 frames, one every 5 s.
        askButton(shown, 1)->click();
        // Both video buttons wait while the save runs.
        QVERIFY(!askButton(shown, 0)->isEnabled());
        // Checked straight after the click, before the event loop runs again, so the buttons must
        // be disabled within the click itself.
        QVERIFY(!askButton(shown, 1)->isEnabled());
        const QByteArray sheet = "Look at .ostrel/frames/clip-sheet.png: 16 frames of clip.mp4, one every 5 s, "
                                 "each labelled with its time. ";
        // typed() holds everything since the agent started, so the second prompt follows the
        // first, parted by its closing space.
        QTRY_COMPARE_WITH_TIMEOUT(env.typed(shown.idea.id), prompt + sheet, 30000);
        QTRY_VERIFY(askButton(shown, 1)->isEnabled());
        QVERIFY(!shown.library->notice());
        finish(shown);
    }

    void askAboutThisImageTypesItsPathAtOnce()
    {
        Shown shown = show();
        // A subfolder and a space in the name: the prompt gives the path relative to the idea's
        // folder, with no quotes or escapes.
        const QString image = shown.idea.copyPath + QStringLiteral("/shots/home page.png");
        QImage picture(64, 40, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QDir().mkpath(QFileInfo(image).path());
        QVERIFY(picture.save(image));
        shown.session()->show(*ResultTarget::from(image), IdeaSession::Offer::explicitly);
        QTRY_VERIFY(askButton(shown, 0));
        QCOMPARE(bar(shown)->askButtons()->buttons().size(), 1);
        QTRY_VERIFY(askButton(shown, 0)->isVisible());
        QVERIFY(bar(shown)->showButton()->isVisible());
        QVERIFY(!bar(shown)->browserButton()->isVisible());
        for (bool dark : {false, true}) {
            Theme::shared().setOverride(Look{dark, {}, false});
            QTest::qWait(100);
            screenshot(shown.window.get(), dark ? "image-bar-dark" : "image-bar-light");
        }
        Theme::shared().setOverride(std::nullopt);
        // A widget has the focus only in the active window, so the focus check below needs this.
        QApplication::setActiveWindow(shown.window.get());
        askButton(shown, 0)->click();
        QTRY_COMPARE(env.typed(shown.idea.id), QByteArray("Look at shots/home page.png. "));
        // The click hands the focus to the terminal, so the user can go on typing after the
        // prompt.
        QVERIFY(shown.session()->terminal().view()->hasFocus());
        finish(shown);
    }

    void controlsInANameNeverReachTheAgent()
    {
        // Unix allows any character but the slash and the null byte in a file name, so a file
        // really can be called this.
        const QString name = QStringLiteral("a\nb\rc") + QChar(0x1B) + QStringLiteral("[201~d") + QChar(0x03)
                             + QStringLiteral("e.mp4");
        Shown shown = show({{shortClip, name}});
        offer(shown, name);
        QTRY_VERIFY(askButton(shown, 1));
        askButton(shown, 1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!env.typed(shown.idea.id).isEmpty(), 20000);
        // The text may arrive in pieces, so the test waits for the prompt's end before it looks
        // for controls.
        QTRY_VERIFY(env.typed(shown.idea.id).endsWith("each labelled with its time. "));
        const QByteArray typed = env.typed(shown.idea.id);
        for (char control : {'\n', '\r', '\x1b', '\x03'})
            QVERIFY2(!typed.contains(control), typed.toHex(' ').constData());
        // The sheet's own name is built from the stripped name too. The 6 s video gives 6 frames,
        // where the 80 s one gave 16.
        QVERIFY(typed.startsWith("Look at .ostrel/frames/abc[201~de-sheet.png: 6 frames of abc[201~de.mp4,"));
        finish(shown);
    }

    void badInputIsReportedAndNothingIsTyped_data()
    {
        QTest::addColumn<QByteArray>("video");      // "clip", or the bytes of a broken file
        QTest::addColumn<bool>("blockFrames");      // a file where the frames folder goes
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("notice");
        // ffmpeg writes an MP4's index at the end by default, so the first third of the file lacks
        // it and can't be read as a video.
        QTest::newRow("truncated video, whole video") << QByteArray("truncated") << false << 1
                                                      << "Couldn't read that video: ";
        QTest::newRow("empty video, frame") << QByteArray() << false << 0 << "Couldn't save that frame: ";
        QTest::newRow("frames folder blocked, frame") << QByteArray("clip") << true << 0
                                                      << "Couldn't save that frame: ";
        QTest::newRow("frames folder blocked, whole video") << QByteArray("clip") << true << 1
                                                            << "Couldn't read that video: ";
    }
    void badInputIsReportedAndNothingIsTyped()
    {
        QFETCH(QByteArray, video);
        QFETCH(bool, blockFrames);
        QFETCH(int, button);
        QFETCH(QString, notice);
        QString source = shortClip;
        if (video != "clip") {
            source = media.filePath(QStringLiteral("broken.mp4"));
            QFile::remove(source);
            QByteArray bytes = readFile(shortClip);
            // The row's value is a keyword here: “truncated” keeps the first third of the short
            // clip, and the other row leaves an empty file.
            writeFile(source, video == "truncated" ? bytes.left(bytes.size() / 3) : QByteArray());
        }
        Shown shown = show({{source, QStringLiteral("v.mp4")}});
        if (blockFrames)
            writeFile(shown.idea.copyPath + QStringLiteral("/.ostrel/frames"), "not a folder");
        offer(shown, QStringLiteral("v.mp4"));
        QTRY_VERIFY(askButton(shown, button));
        askButton(shown, button)->click();
        QTRY_VERIFY_WITH_TIMEOUT(shown.library->notice(), 20000);
        QVERIFY2(shown.library->notice()->message.startsWith(notice), qPrintable(shown.library->notice()->message));
        // The message must go on after the expected beginning, so the user also gets a reason.
        QVERIFY(shown.library->notice()->message.size() > notice.size());
        // The button comes back after a failure, so the user can try again.
        QTRY_VERIFY(askButton(shown, button)->isEnabled());
        // Typing arrives through the event loop, so a stray prompt gets time to show up before the
        // test checks that there is none.
        QTest::qWait(100);
        QCOMPARE(env.typed(shown.idea.id), QByteArray());
        finish(shown);
    }

    void aStoppedAgentKeepsTheSheetAndIsReported()
    {
        Shown shown = show({{shortClip, QStringLiteral("v.mp4")}});
        offer(shown, QStringLiteral("v.mp4"));
        QTRY_VERIFY(askButton(shown, 1));
        // Stopped before the click, so the save itself runs without an agent: the sheet is still
        // written, and the typing that follows is what fails.
        shown.session()->terminal().stop();
        QTRY_VERIFY(!shown.session()->isRunning());
        askButton(shown, 1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(shown.library->notice(), 20000);
        QCOMPARE(shown.library->notice()->message, QStringLiteral("Codex isn't running. Start it again first."));
        QVERIFY(QFileInfo(shown.idea.copyPath + "/.ostrel/frames/v-sheet.png").isFile());
        finish(shown);
    }

    void aSaveUnderWayOutlivesItsView()
    {
        Shown shown = show({{clip, QStringLiteral("clip.mp4")}});
        offer(shown, QStringLiteral("clip.mp4"));
        QTRY_VERIFY(askButton(shown, 1));
        // Hiding the result comes right after the click, with no event loop between, so the pane
        // goes while the save is under way. The save must therefore not depend on the pane or its
        // buttons.
        askButton(shown, 1)->click();
        // The pane goes at once; the save still ends in the agent.
        shown.library->setShowingResult(false);
        QTRY_VERIFY(!shown.focus->resultPane());
        QTRY_VERIFY_WITH_TIMEOUT(env.typed(shown.idea.id).startsWith("Look at .ostrel/frames/clip-sheet.png"), 30000);
        finish(shown);
    }

    // ------------------------------------------------------------- bar controls

    void theLockIsKeptAcrossARestart()
    {
        Shown shown = show({{shortClip, QStringLiteral("v.mp4")}});
        offer(shown, QStringLiteral("v.mp4"));
        QTRY_VERIFY(bar(shown)->lockButton()->isVisible());
        GlassButton *lock = bar(shown)->lockButton();
        QCOMPARE(lock->symbol(), QStringLiteral("lock.open"));
        QCOMPARE(lock->toolTip(), QStringLiteral("Lock: keep showing this result"));
        lock->click();
        QVERIFY(shown.session()->locksResult());
        QTRY_COMPARE(lock->symbol(), QStringLiteral("lock.fill"));
        QCOMPARE(lock->toolTip(), QStringLiteral("Unlock: show new results as they arrive"));
        QCOMPARE(bar(shown)->reloadButton()->toolTip(), QStringLiteral("Reload (Ctrl+Shift+R)"));
        const int revision = shown.session()->revision();
        bar(shown)->reloadButton()->click();
        // Exactly one step, so a single click can't reload the result twice.
        QCOMPARE(shown.session()->revision(), revision + 1);
        // The lock is saved with a delay; without this wait the Library could go before the change
        // is on disk.
        QTRY_VERIFY(!shown.library->isSavePending());
        finish(shown);
        // The FocusView in the window points to the Library, so the window goes first.
        shown.window.reset();
        shown.library.reset();

        // Reads the same paths without a call to env.fresh(), so it sees what the first Library
        // saved, as a restart would.
        Library again(env.paths(), Library::Options{.detect = env.detector().detector()});
        QVERIFY(again.session(shown.idea.id));
        QVERIFY(again.session(shown.idea.id)->locksResult());
    }

    void showInFilesAndOpenInBrowserReachTheDesktop()
    {
        Shown shown = show({{shortClip, QStringLiteral("v.mp4")}});
        const QString file = offer(shown, QStringLiteral("v.mp4"));
        QTRY_VERIFY(bar(shown)->showButton()->isVisible());
        QCOMPARE(bar(shown)->showButton()->toolTip(), QStringLiteral("Show in Files"));
        // The fake file manager serves the whole run, so calls left from an earlier test are
        // dropped before counting.
        fileManager.shown.clear();
        bar(shown)->showButton()->click();
        QTRY_COMPARE(fileManager.shown.size(), 1);
        QCOMPARE(fileManager.shown.front(), QStringList{QUrl::fromLocalFile(file).toString()});

        // A file that has gone: its nearest folder that is still there.
        QDir(shown.idea.copyPath).removeRecursively();
        bar(shown)->showButton()->click();
        QTRY_COMPARE(fileManager.shown.size(), 2);
        // The whole clone is gone, so the nearest folder still there is the one that held it.
        QCOMPARE(fileManager.shown.back(),
                 QStringList{QUrl::fromLocalFile(QFileInfo(shown.idea.copyPath).path()).toString()});

        browser.opened.clear();
        // A web address swaps the two buttons: Open in Browser appears and Show in Files goes,
        // since there is no file to show.
        shown.session()->show(ResultTarget::localPort(5173), IdeaSession::Offer::explicitly);
        QTRY_VERIFY(bar(shown)->browserButton()->isVisible());
        QVERIFY(!bar(shown)->showButton()->isVisible());
        QCOMPARE(bar(shown)->labelText(), ResultTarget::localPort(5173).label());
        bar(shown)->browserButton()->click();
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("http://localhost:5173"))});
        finish(shown);
    }

    void onlyWebAddressesGetOpenInBrowser_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("offered");
        QTest::newRow("http") << "http://localhost:3000" << true;
        // The scheme counts whatever its case. The rows below it are refused: just http and https
        // are offered, so a result can't make the button open a local file, run a script or start
        // another program.
        QTest::newRow("https") << "HTTPS://example.test/" << true;
        QTest::newRow("file") << "file:///tmp/a.html" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "vscode://open?x" << false;
        QTest::newRow("ftp") << "ftp://example.test/" << false;
    }
    void onlyWebAddressesGetOpenInBrowser()
    {
        QFETCH(QString, address);
        QFETCH(bool, offered);
        QCOMPARE(ResultBar::opensInBrowser(QUrl(address)), offered);
    }
};

// Written out instead of QTEST_MAIN because the bus and ResultView::prepareApplication() must come
// before the QApplication. Locals are destroyed in reverse order, so the test goes first, then the
// application, then the bus.
int main(int argc, char **argv)
{
    // The test's own session bus, before anything connects to one.
    PrivateSessionBus bus;
    g_bus = &bus;
    // Chromium, on which Qt WebEngine is built, refuses to start as root with its sandbox on,
    // which is common in containers. Other users keep the sandbox.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ResultView::prepareApplication();
    QApplication app(argc, argv);
    FocusTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_focus.moc"
