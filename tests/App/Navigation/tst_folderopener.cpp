/*
 * Drives a FolderOpener through typed, spoken and agent-assisted phrases and checks its phase,
 * text, problem sentence, opened folder and own lifetime. Most tests call make(), whose options
 * swap in a scripted listener, a lookup answered by hand and a recorder of opened folders, all
 * reporting through state that init() renews before each test. The microphone's record is shared,
 * so it can still be read once the opener has deleted itself. The last test instead runs
 * synthesized speech through the real recognizer into the real Library. That Library is created
 * once and used by all the tests, so those that register an opener with it also check that it is
 * unregistered at the end.
 */
#include "App/Model/Navigation/FolderOpener.h"

#include "App/Model/Library/Library.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/FolderMatcher.h"
#include "Platform/Speech/WavFeed.h"

#include "SpeechSamples.h"

#include <QCoroSignal>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;
using namespace std::chrono_literals;

namespace {

// What the scripted listener did, kept after the opener (and the listener) are gone.
struct Microphone {
    bool access = true;
    bool startFails = false;
    // Only start(), stop() and cancel() write this; the listener's destructor leaves it alone. A
    // false value after an opener is gone therefore means the listener was really told to end.
    bool on = false;
    int opens = 0; // times the microphone was turned on from off
    int starts = 0;
    QStringList vocabulary;
    SpeechListener::OnText onText;
};

class ScriptedListener final : public SpeechListener {
public:
    explicit ScriptedListener(std::shared_ptr<Microphone> mic) : m_mic(std::move(mic)) {}
    // Drops the callback but does not touch the on flag, so that an opener that forgot to stop its
    // listener would still show up as a microphone left on.
    ~ScriptedListener() override { m_mic->onText = {}; }

    // Finishes without suspending, and a QCoro task starts running as soon as it is called, so
    // tests can check the phase right after listen() without spinning the event loop.
    QCoro::Task<bool> requestAccess() override { co_return m_mic->access; }
    std::expected<void, Problem> start(const QStringList &vocabulary, OnText onText) override
    {
        ++m_mic->starts;
        if (m_mic->startFails)
            return std::unexpected(Problem::unavailable);
        // A start while already on raises starts but not opens, so the two counts tell a restarted
        // recognition from a microphone that was turned on again.
        if (!m_mic->on)
            ++m_mic->opens;
        m_mic->on = true;
        m_mic->vocabulary = vocabulary;
        m_mic->onText = std::move(onText);
        return {};
    }
    void stop() override { m_mic->on = false; }
    // Unlike stop(), which keeps the callback so that a report can still follow, this also drops
    // it.
    void cancel() override
    {
        m_mic->on = false;
        m_mic->onText = {};
    }
    bool isListening() const override { return m_mic->on; }

private:
    std::shared_ptr<Microphone> m_mic;
};

// The real listener over a file: the machine running the tests may have no
// audio input, so access is granted.
class WavListener final : public SpeechListener {
public:
    explicit WavListener(std::unique_ptr<SpeechRecognizer> recognizer)
        : SpeechListener(FolderMatcher::fillerWords(), std::move(recognizer))
    {
    }
    QCoro::Task<bool> requestAccess() override { co_return true; }
};

// An agent lookup that answers when the test says so.
class Lookup : public QObject {
    Q_OBJECT
public:
    int asked = 0;
    QString phrase;
    // Resumes the coroutine that waits in the find option. The signal is not stored, so an answer
    // sent before anything waits for it is lost.
    void answer(std::optional<QString> folder) { emit answered(folder); }
signals:
    void answered(std::optional<QString> folder);
};

} // namespace

class FolderOpenerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        for (const char *folder : {"Projects/video-editor", "Projects/website2", "src/shop", "Desktop/notes"})
            QVERIFY(QDir(m_home.path()).mkpath(folder));
        // The paths and claudeHome both lie under the temporary m_data, and detection yields an
        // empty list, so the Library does not depend on what is installed on the machine.
        m_library = std::make_unique<Library>(AppPaths(m_data.path()), Library::Options{
                                                  .detect = [] { return fakeDetection(); },
                                                  .claudeHome = m_data.filePath("claude")});
    }

    // Runs before every data row too, so counts start at zero and a row that changed m_agent does
    // not affect the next. A listener left from an earlier row holds its own share of the old
    // Microphone and cannot write to the new one.
    void init()
    {
        m_mic = std::make_shared<Microphone>();
        m_opened.clear();
        m_agent = AgentInstall{AgentKind::claude, QString("/usr/bin/claude"), {}, true};
        m_lookup = std::make_unique<Lookup>();
    }

    // Refused access and a recognizer that cannot start each leave the opener
    // typing with its sentence, the microphone off.
    void listenFailures_data()
    {
        QTest::addColumn<bool>("access");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no input") << false << FolderOpener::cannotHearSentence();
        QTest::newRow("no recognizer") << true << FolderOpener::unavailableSentence();
    }
    void listenFailures()
    {
        QFETCH(bool, access);
        QFETCH(QString, problem);
        m_mic->access = access;
        // Set for both rows. The "no input" row still expects the sentence about hearing, so
        // refused access has to win over a start that would fail as well.
        m_mic->startFails = true;
        // A QPointer turns null when its object is deleted, which is how the tests see an opener
        // remove itself.
        QPointer<FolderOpener> opener = make();
        opener->listen();
        QCOMPARE(opener->phase(), FolderOpener::Phase::typing());
        QCOMPARE(opener->problem(), std::optional(problem));
        QVERIFY(!m_mic->on);
        // A new listen() clears the sentence first and then starts afresh.
        m_mic->access = true;
        m_mic->startFails = false;
        opener->listen();
        QCOMPARE(opener->problem(), std::nullopt);
        QCOMPARE(opener->phase(), FolderOpener::Phase::listening());
        opener->cancel();
    }

    void sentencesReadAsOnThisSystem()
    {
        QCOMPARE(FolderOpener::cannotHearSentence(),
                 AppInfo::appName() + " can't hear you. Check that a microphone is connected and turned on in your system's sound settings.");
        QCOMPARE(FolderOpener::unavailableSentence(),
                 QString("Speech recognition on this computer isn't available for your language. Type the folder's name instead."));
        QCOMPARE(FolderOpener::agentFoundNothingSentence("Codex"),
                 QString("Codex couldn't tell which folder you mean. Try its name."));
    }

    void listeningFavoursTheCandidateNames()
    {
        QPointer<FolderOpener> opener = make();
        opener->listen();
        QCOMPARE(opener->phase(), FolderOpener::Phase::listening());
        QVERIFY(m_mic->on);
        // The names are the last path parts of the folders made in initTestCase(), without their
        // parents such as "Projects". Only their presence is checked, so the vocabulary may hold
        // further words.
        for (const char *name : {"video-editor", "website2", "shop", "notes"})
            QVERIFY2(m_mic->vocabulary.contains(name), qPrintable(name));
        // Listening again keeps the running recognition and the one microphone.
        opener->listen();
        QCOMPARE(m_mic->starts, 1);
        QCOMPARE(m_mic->opens, 1);
        opener->cancel();
    }

    // Reports: text follows non-empty reports; a final one submits at once,
    // the others after the silence; a matching phrase opens its folder
    // without asking an agent, and the opener removes itself.
    void reportsSubmit_data()
    {
        QTest::addColumn<QStringList>("reports"); // a trailing "!" marks the final one
        QTest::addColumn<QString>("opened");
        QTest::newRow("final report") << QStringList{"open my video", "open my video-editor folder!"} << "Projects/video-editor";
        QTest::newRow("silence after a partial") << QStringList{"website2"} << "Projects/website2";
        QTest::newRow("empty partial keeps the text") << QStringList{"shop", ""} << "src/shop";
        QTest::newRow("empty final submits what was heard") << QStringList{"notes", "!"} << "Desktop/notes";
    }
    void reportsSubmit()
    {
        QFETCH(QStringList, reports);
        QFETCH(QString, opened);
        QPointer<FolderOpener> opener = make();
        m_library->setFolderOpener(opener);
        opener->listen();
        for (QString report : reports) {
            const bool isFinal = report.endsWith(u'!');
            // For example "notes" is sent as a partial, while "!" becomes an empty final report,
            // which must submit the "notes" heard before it. Chopping 0 characters leaves a
            // partial as it is.
            report.chop(isFinal ? 1 : 0);
            m_mic->onText(report, isFinal);
            QCoreApplication::processEvents();
        }
        // The retry keeps the event loop turning, which the rows without a final report need for
        // their 10 ms silence to run out.
        QTRY_COMPARE(m_opened, QStringList{m_home.filePath(opened)});
        QCOMPARE(m_lookup->asked, 0);
        QVERIFY(!m_mic->on);
        QTRY_VERIFY(!opener);
        QCOMPARE(m_library->folderOpener(), nullptr);
    }

    void noSilenceTimerBeforeTheFirstReport()
    {
        QPointer<FolderOpener> opener = make();
        opener->listen();
        // Ten times the 10 ms silence from options(). A timer started by listen() itself would
        // have ended the listening phase by now.
        QTest::qWait(100); // several silences long
        QCOMPARE(opener->phase(), FolderOpener::Phase::listening());
        opener->cancel();
    }

    void blankSubmitOnlyStopsListening()
    {
        QPointer<FolderOpener> opener = make();
        opener->listen();
        // Only whitespace: it counts as no phrase at all, so no sentence about a missing folder
        // may appear.
        opener->setText(" \n ");
        opener->submit();
        QCOMPARE(opener->phase(), FolderOpener::Phase::typing());
        QCOMPARE(opener->problem(), std::nullopt);
        QVERIFY(!m_mic->on);
        opener->cancel();
    }

    void noMatchWithoutAnAgent_data()
    {
        QTest::addColumn<bool>("deepSeekOnly");
        QTest::newRow("no agent") << false;
        QTest::newRow("only DeepSeek") << true;
    }
    void noMatchWithoutAnAgent()
    {
        QFETCH(bool, deepSeekOnly);
        // The agent option reads m_agent when it is called. In the second row an agent is present,
        // yet the outcome must equal having none: the lookup is not asked.
        m_agent = deepSeekOnly ? std::optional(AgentInstall{AgentKind::deepseek, QString("/bin/deepseek"), {}, true})
                               : std::nullopt;
        QPointer<FolderOpener> opener = make();
        opener->setText("the thing with the cat pictures");
        opener->submit();
        QCOMPARE(opener->problem(), std::optional(FolderOpener::noFolderSentence()));
        QCOMPARE(opener->phase(), FolderOpener::Phase::typing());
        QCOMPARE(m_lookup->asked, 0);
        opener->cancel();
    }

    // The ways out of an agent lookup; the user tapped the microphone while
    // it ran, and every way out turns it off.
    void lookupEnds_data()
    {
        QTest::addColumn<QString>("answer"); // "cancel": the user cancels before the answer
        QTest::newRow("names a folder") << "Projects/video-editor";
        QTest::newRow("names nothing") << "";
        QTest::newRow("cancelled, late answer") << "cancel";
    }
    void lookupEnds()
    {
        QFETCH(QString, answer);
        QPointer<FolderOpener> opener = make();
        m_library->setFolderOpener(opener);
        // Shares no folder's name closely enough to match, so submitting it has to reach the
        // agent.
        opener->setText("the one with my cut videos");
        opener->submit();
        QCOMPARE(opener->phase(), FolderOpener::Phase::asking("Claude Code"));
        QCOMPARE(m_lookup->asked, 1);
        QCOMPARE(m_lookup->phrase, QString("the one with my cut videos"));
        // Submitting again while asking starts no second request.
        opener->submit();
        QCOMPARE(m_lookup->asked, 1);

        // Listening replaces the asking phase but does not abandon the request: the answers below
        // still take effect.
        opener->listen();
        QCOMPARE(opener->phase(), FolderOpener::Phase::listening());
        QVERIFY(m_mic->on);

        if (answer == "cancel") {
            opener->cancel();
            QVERIFY(!m_mic->on);
            // The lookup is still waiting when the opener is cancelled. Its answer names a real
            // folder, so only the cancellation can keep that folder from being opened.
            m_lookup->answer(m_home.filePath("Projects/video-editor"));
            QTRY_VERIFY(!opener);
            QVERIFY(m_opened.isEmpty());
        } else if (answer.isEmpty()) {
            m_lookup->answer(std::nullopt);
            QTRY_COMPARE(opener->phase(), FolderOpener::Phase::typing());
            QCOMPARE(opener->problem(), std::optional(FolderOpener::agentFoundNothingSentence("Claude Code")));
            // The phrase stays in place after a failed lookup, so it can be edited rather than
            // typed again.
            QCOMPARE(opener->text(), QString("the one with my cut videos"));
            QVERIFY(!m_mic->on);
            opener->cancel();
        } else {
            m_lookup->answer(m_home.filePath(answer));
            QTRY_COMPARE(m_opened, QStringList{m_home.filePath(answer)});
            QVERIFY(!m_mic->on);
            QTRY_VERIFY(!opener);
        }
        QCOMPARE(m_library->folderOpener(), nullptr);
    }

    // Reports that arrive after listening ended are dropped.
    void lateReportsAreDropped()
    {
        QPointer<FolderOpener> opener = make();
        opener->listen();
        // Copied before stopListening(), so the report gets through even if stopping clears the
        // listener's own callback. "shop" as a final report would otherwise open src/shop.
        SpeechListener::OnText late = m_mic->onText;
        opener->stopListening();
        late("shop", true);
        QCoreApplication::processEvents();
        QCOMPARE(opener->text(), QString());
        QVERIFY(m_opened.isEmpty());
        opener->cancel();
    }

    void destructionTurnsTheMicrophoneOff()
    {
        // Deleted by hand in the middle of listening, with no cancel() before it, so the opener's
        // destructor alone has to end the listener.
        FolderOpener *opener = make();
        opener->listen();
        QVERIFY(m_mic->on);
        delete opener;
        QVERIFY(!m_mic->on);
    }

    // The whole path with the real recognizer and the real Library: spoken
    // words become a project that is shown, and no audio source stays open.
    void spokenPhraseOpensTheFolderAsAProject()
    {
        if (!testing::SpeechSamples::available())
            QFAIL("espeak-ng is missing (scripts/packages.txt)");
        testing::SpeechSamples samples;
        // Not owned: the feed belongs to the recognizer inside the listener, so this pointer is
        // good only as long as that listener lives.
        WavFeed *feed = nullptr;
        FolderOpener::Options options;
        // The file is decoded faster than it is spoken, and a busy machine may
        // stall the decoder: the final report, not a pause, is to end the phrase.
        options.silence = 60s;
        options.makeListener = [&]() -> std::unique_ptr<SpeechListener> {
            auto wav = std::make_unique<WavFeed>(samples.wav("open my video editor folder"));
            feed = wav.get();
            return std::make_unique<WavListener>(std::make_unique<SpeechRecognizer>(std::move(wav)));
        };
        options.home = m_home.path();
        const QString folder = m_home.filePath("Projects/video-editor");
        // Searches afresh on each call and returns a copy, so the result stays valid when the
        // project list changes.
        const auto projectAt = [&]() -> std::optional<Project> {
            for (const Project &project : m_library->projects())
                if (project.path == folder)
                    return project;
            return std::nullopt;
        };
        QVERIFY(!projectAt());

        QPointer<FolderOpener> opener = new FolderOpener(m_library.get(), options, m_library.get());
        m_library->setFolderOpener(opener);
        // Whether the sound was still being read when the project was added.
        std::optional<bool> listeningWhenAdded;
        // The signal may fire more than once. Only the first time the project is present is
        // recorded, and the check on listeningWhenAdded comes first so that feed is not read again
        // later, when the listener may be gone.
        const auto added = connect(m_library.get(), &Library::projectsChanged, this, [&] {
            if (!listeningWhenAdded && projectAt())
                listeningWhenAdded = feed->isOpen();
        });
        opener->listen();
        QCOMPARE(opener->phase(), FolderOpener::Phase::listening());
        QVERIFY(feed->isOpen());
        // The wait is shorter than the 60 s silence, so passing it means a final report ended the
        // phrase, not the timer.
        QTRY_VERIFY_WITH_TIMEOUT(projectAt().has_value(), 30'000);
        disconnect(added);
        // An empty optional would mean the project was never seen in the signal, and true that the
        // audio was still open at that moment. Both fail here.
        QCOMPARE(listeningWhenAdded, std::optional(false));
        QCOMPARE(projectAt()->name, QString("video-editor"));
        QCOMPARE(m_library->scope(), std::optional(Scope::project(projectAt()->id)));
        QTRY_VERIFY(!opener);
        QCOMPARE(m_library->folderOpener(), nullptr);
    }

private:
    static QCoro::Task<QList<AgentInstall>> fakeDetection() { co_return QList<AgentInstall>{}; }

    // The listener factory captures the current Microphone by value, while the other callbacks go
    // through this and see whatever the members hold when they run.
    FolderOpener::Options options()
    {
        FolderOpener::Options o;
        o.silence = 10ms;
        o.makeListener = [mic = m_mic] { return std::make_unique<ScriptedListener>(mic); };
        o.agent = [this] { return m_agent; };
        o.find = [this](QString phrase, AgentInstall) -> QCoro::Task<std::optional<QString>> {
            ++m_lookup->asked;
            m_lookup->phrase = phrase;
            QPointer<Lookup> lookup = m_lookup.get();
            // Suspends until the test calls answer(). After resuming, only the local folder is
            // used: captures live in the lambda object, which may be destroyed with the opener
            // during the wait, while parameters and locals live in the coroutine's own frame.
            const std::optional<QString> folder = co_await qCoro(lookup.data(), &Lookup::answered);
            co_return folder;
        };
        // Records the folder and finishes at once, so no project is added to the shared Library.
        // The spoken test relies on that when it first checks that its project is absent.
        o.openFolder = [this](QString folder) -> QCoro::Task<> {
            m_opened.append(folder);
            co_return;
        };
        o.home = m_home.path();
        return o;
    }
    FolderOpener *make() { return new FolderOpener(m_library.get(), options()); }

    // Both directories are declared before m_library and so are destroyed after it, which keeps
    // its files in place until it is gone.
    QTemporaryDir m_home;
    QTemporaryDir m_data;
    std::unique_ptr<Library> m_library;
    std::shared_ptr<Microphone> m_mic;
    std::optional<AgentInstall> m_agent;
    std::unique_ptr<Lookup> m_lookup;
    QStringList m_opened;
};

// Runs under a QCoreApplication: the timers and retries need an event loop but no display.
QTEST_GUILESS_MAIN(FolderOpenerTest)
#include "tst_folderopener.moc"
