/*
 * Plays synthesized speech, or a feed that fails on demand, into the recognizer and judges it by
 * the reports it sends back. Reports arrive through a handler on another thread, gather in a list
 * behind a mutex, and are polled by the test thread until one is final. A test gives its feed to
 * the recognizer and keeps a plain pointer when it has to look at the feed later. The model root
 * is static state shared by the tests, so it is reset after each of them.
 */
#include "Platform/Speech/SpeechRecognizer.h"
#include "Platform/Speech/WavFeed.h"

#include "SpeechSamples.h"
#include "TestFiles.h"

#include <QSignalSpy>
#include <QTest>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

using namespace lindric;
using namespace std::chrono_literals;

namespace {

// Reports as the decoder thread delivers them.
struct Reports {
    // Guards the list below, which grows while the test thread reads it. Read it through
    // snapshot(), not directly.
    std::mutex mutex;
    QList<std::pair<QString, bool>> all;

    SpeechRecognizer::OnText handler()
    {
        // The handler holds a pointer to this object, so the object must stay alive and in place
        // for as long as reports can arrive.
        return [this](const QString &text, bool isFinal) {
            std::lock_guard lock(mutex);
            all.append({text, isFinal});
        };
    }
    QList<std::pair<QString, bool>> snapshot()
    {
        // The copy is taken under the lock. A later append detaches the shared list data, so the
        // caller can walk its copy without holding the mutex.
        std::lock_guard lock(mutex);
        return all;
    }
    // No value means that no final report has come yet. An empty string is a real result: the
    // recognition ended and heard nothing it could name.
    std::optional<QString> final()
    {
        for (const auto &[text, isFinal] : snapshot())
            if (isFinal)
                return text;
        return std::nullopt;
    }
    bool waitForFinal(int ms = 30'000)
    {
        // qWaitFor keeps the event loop running between polls, so queued events are still
        // delivered while the test waits.
        return QTest::qWaitFor([this] { return final().has_value(); }, ms);
    }
};

// The spellings differ on purpose from what is spoken: hyphens, an underscore, a digit and camel
// case. "video editor" has to come back as "video-editor".
const QStringList folderNames{"video-editor", "website2", "shop",        "notes",       "photo_album",
                              "budget",       "recipes",  "GardenPlanner", "blog",      "resume",
                              "weather-station", "chess"};
// Words that may stand around a name. "open my video editor folder" is one folder name plus three
// words from this list.
const QStringList surrounding{"open", "add", "show", "load", "the", "a", "an", "my", "our", "this", "that",
                              "please", "can", "you", "repo", "repository", "project", "folder",
                              "directory", "codebase", "called", "named", "in", "lindric"};

// A source that stays silent until told that its device went away.
class FailingFeed final : public AudioFeed {
public:
    // The sample callback is dropped, so no audio reaches the recognizer from this feed. The end
    // callback is kept for fail().
    bool start(Samples, Ended ended) override
    {
        m_ended = std::move(ended);
        m_open = true;
        return true;
    }
    void stop() override
    {
        m_open = false;
        m_ended = {};
    }
    bool isOpen() const override { return m_open; }
    void fail()
    {
        // The callback is moved out first because stop() clears the member. The feed is thus
        // already closed when the recognizer hears of the failure, and a stop() made from inside
        // the callback does no harm. Call this only after start(): without a stored callback the
        // call below would throw.
        Ended ended = std::move(m_ended);
        stop();
        ended(true);
    }

private:
    Ended m_ended;
    bool m_open = false;
};

} // namespace

class SpeechRecognizerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip all the tests of the class, so a missing
        // synthesizer gives one clear message instead of a failure in each test.
        if (!testing::SpeechSamples::available())
            QFAIL("espeak-ng is missing (scripts/packages.txt)");
    }

    // Runs after each data row, also a failed one, so a temporary model root does not leak into
    // the next test.
    void cleanup() { SpeechRecognizer::setModelRoot({}); }

    void spokenWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("digit") << "website2" << QStringList{"website", "two"};
        // A two-digit number is read as a number, while the four digits of "2024" further down are
        // read one by one.
        QTest::newRow("two digits") << "site42" << QStringList{"site", "forty", "two"};
        QTest::newRow("teen") << "app13" << QStringList{"app", "thirteen"};
        QTest::newRow("long number digit by digit") << "2024-plans" << QStringList{"two", "zero", "two", "four", "plans"};
        QTest::newRow("camel case") << "GardenPlanner" << QStringList{"garden", "planner"};
        // The last capital of a run belongs to the word that follows it: the split comes before
        // the P, not after it.
        QTest::newRow("capital run") << "HTMLParser" << QStringList{"html", "parser"};
        QTest::newRow("separators") << "photo_album.v-two" << QStringList{"photo", "album", "v", "two"};
        QTest::newRow("diacritics") << "Café Bar" << QStringList{"cafe", "bar"};
        // Separators alone give an empty list, not a list of empty words.
        QTest::newRow("nothing to say") << "--" << QStringList{};
    }
    void spokenWords()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, words);
        QCOMPARE(SpeechRecognizer::spokenWords(name), words);
    }

    // Speech naming a folder comes out as that folder's name in its own
    // spelling; other speech gives an empty final report, never a name.
    void hearsNamesAndRejectsOtherSpeech_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("name");
        QTest::newRow("name among words") << "open my video editor folder" << "video-editor";
        QTest::newRow("digit as a word") << "website two" << "website2";
        QTest::newRow("name alone") << "notes" << "notes";
        QTest::newRow("after the") << "open the shop folder" << "shop";
        QTest::newRow("distractor: weather") << "what is the weather like today" << "";
        QTest::newRow("distractor: music") << "play some music please" << "";
        QTest::newRow("distractor: greeting") << "hello there how are you" << "";
    }
    void hearsNamesAndRejectsOtherSpeech()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, name);
        SpeechRecognizer recognizer(std::make_unique<WavFeed>(m_samples.wav(phrase)));
        Reports reports;
        QVERIFY(recognizer.start(folderNames, surrounding, reports.handler()));
        QVERIFY(reports.waitForFinal());
        const QString heard = *reports.final();
        // Other speech must give exactly empty text. A name may have words around it, so the text
        // is split at spaces and one whole part must equal the name; "video-editor" holds no space
        // and stays one part.
        if (name.isEmpty())
            QCOMPARE(heard, QString());
        else
            QVERIFY2(heard.split(u' ').contains(name), qPrintable(heard));
        // Only the last report is final.
        const auto all = reports.snapshot();
        QVERIFY(all.last().second);
        QCOMPARE(std::count_if(all.begin(), all.end(), [](const auto &r) { return r.second; }), 1);
    }

    // A vocabulary longer than the limit gives a grammar of its first hundred
    // names, in order; the names beyond are never heard.
    void grammarHoldsTheFirstHundredNames()
    {
        QStringList names;
        for (int i = 0; i < 150; ++i)
            names.append(QStringLiteral("folder%1").arg(i));
        // Index 3 lies within the first hundred names and index 120 beyond them, so of the two
        // spoken phrases the first can be heard and the second cannot.
        names[3] = "website2";
        names[120] = "notes";
        SpeechRecognizer recognizer(std::make_unique<WavFeed>(m_samples.wav("website two")));
        Reports reports;
        QVERIFY(recognizer.start(names, surrounding, reports.handler()));
        QCOMPARE(recognizer.grammarNames(), names.first(SpeechRecognizer::vocabularyLimit));
        QVERIFY(reports.waitForFinal());
        QCOMPARE(*reports.final(), QString("website2"));

        SpeechRecognizer again(std::make_unique<WavFeed>(m_samples.wav("notes")));
        Reports second;
        QVERIFY(again.start(names, surrounding, second.handler()));
        QVERIFY(second.waitForFinal());
        // This looks for the text anywhere in the report, so even a longer word containing it
        // would fail the test.
        QVERIFY(!second.final()->contains("notes"));
    }

    // A name that cannot be pronounced (no letter a–z, no dictionary word) is
    // left out; the rest of the grammar still works.
    void unpronounceableNamesAreLeftOut()
    {
        SpeechRecognizer recognizer(std::make_unique<WavFeed>(m_samples.wav("website two")));
        Reports reports;
        QVERIFY(recognizer.start({"日本語", "website2", "xq"}, surrounding, reports.handler()));
        // "xq" stays because it has letters from a to z. The names that remain keep their order.
        QCOMPARE(recognizer.grammarNames(), (QStringList{"website2", "xq"}));
        QVERIFY(reports.waitForFinal());
        QCOMPARE(*reports.final(), QString("website2"));
    }

    void emptyVocabularyUsesTheGeneralModel()
    {
        SpeechRecognizer recognizer(std::make_unique<WavFeed>(m_samples.wav("what is the weather like today")));
        Reports reports;
        QVERIFY(recognizer.start({}, surrounding, reports.handler()));
        QVERIFY(recognizer.grammarNames().isEmpty());
        QVERIFY(reports.waitForFinal());
        // "what" is in neither word list, so hearing it shows that recognition was not bound to
        // the names and surrounding words.
        QVERIFY2(reports.final()->contains("what"), qPrintable(*reports.final()));
    }

    // stop() closes the feed and the recognition still reports what it heard;
    // cancel() closes it and nothing is reported after it returns.
    void stopStillReportsAndCancelReportsNothing_data()
    {
        QTest::addColumn<bool>("cancelling");
        QTest::newRow("stop") << false;
        QTest::newRow("cancel") << true;
    }
    void stopStillReportsAndCancelReportsNothing()
    {
        QFETCH(bool, cancelling);
        WavFeed::Options options;
        options.holdAfter = 1500ms; // "open my video editor" and then a pause that never ends
        auto feed = std::make_unique<WavFeed>(m_samples.wav("open my video editor folder"), options);
        // Taken before the move, since the recognizer owns the feed from then on. The pointer is
        // good for as long as the recognizer lives.
        WavFeed *wav = feed.get();
        SpeechRecognizer recognizer(std::move(feed));
        Reports reports;
        QVERIFY(recognizer.start(folderNames, surrounding, reports.handler()));
        // Waiting for a first report makes sure that stop() or cancel() strikes in the middle of a
        // recognition. The feed is holding by then, so that report cannot be the final one.
        QVERIFY(QTest::qWaitFor([&] { return !reports.snapshot().isEmpty(); }, 30'000));
        QVERIFY(!reports.final());
        QVERIFY(recognizer.isListening());
        if (cancelling) {
            recognizer.cancel();
            // Counted once cancel() has returned, so a report that still slipped in afterwards
            // would change the size compared below.
            const qsizetype count = reports.snapshot().size();
            QVERIFY(!wav->isOpen());
            QVERIFY(!reports.final());
            QCOMPARE(reports.snapshot().size(), count);
        } else {
            recognizer.stop();
            QVERIFY(!wav->isOpen());
            QVERIFY(reports.waitForFinal());
            QVERIFY2(reports.final()->contains("video-editor"), qPrintable(*reports.final()));
        }
        QVERIFY(!recognizer.isListening());
    }

    // Starting again while listening replaces the recognition but keeps the
    // one open source; stop() and cancel() without a start do nothing.
    void restartKeepsTheOneSource()
    {
        WavFeed::Options options;
        options.holdAfter = 500ms;
        auto feed = std::make_unique<WavFeed>(m_samples.wav("website two"), options);
        WavFeed *wav = feed.get();
        SpeechRecognizer recognizer(std::move(feed));
        recognizer.stop();
        recognizer.cancel();
        // Neither call may open the source when nothing has been started.
        QCOMPARE(wav->opens(), 0);
        Reports first, second;
        QVERIFY(recognizer.start(folderNames, surrounding, first.handler()));
        QVERIFY(recognizer.start(folderNames, surrounding, second.handler()));
        // Still one: the second start takes over the open source instead of closing and opening it
        // again.
        QCOMPARE(wav->opens(), 1);
        QVERIFY(recognizer.isListening());
        recognizer.cancel();
        // The replaced recognition ends silently; its handler gets no final report.
        QVERIFY(!first.final());
        QVERIFY(!recognizer.isListening());
    }

    // A device that fails ends the recognition with an empty final report.
    void audioFailureGivesAnEmptyFinal()
    {
        auto feed = std::make_unique<FailingFeed>();
        FailingFeed *failing = feed.get();
        SpeechRecognizer recognizer(std::move(feed));
        Reports reports;
        QVERIFY(recognizer.start(folderNames, surrounding, reports.handler()));
        failing->fail();
        QVERIFY(reports.waitForFinal());
        // The whole list is compared. No samples were fed, so there can be no partial report
        // before the empty final one.
        QCOMPARE(reports.snapshot(), (QList<std::pair<QString, bool>>{{QString(), true}}));
    }

    void missingOrBrokenModelIsUnavailable_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("no model at all") << QStringList{};
        QTest::newRow("broken en-us") << QStringList{"en-us"};
        QTest::newRow("broken own language, good en-us elsewhere") << QStringList{"en"};
    }
    void missingOrBrokenModelIsUnavailable()
    {
        QFETCH(QStringList, folders);
        QTemporaryDir root;
        for (const QString &folder : folders) {
            // The folder name is used twice: "en" gives en/en/mdef and en/en.dict. The dictionary
            // line is well formed and mdef is not, so the folder looks like a model but cannot be
            // loaded as one.
            QDir(root.path()).mkpath(folder + "/" + folder);
            testing::writeFile(root.filePath(folder + "/" + folder + "/mdef"), "not a model");
            testing::writeFile(root.filePath(folder + "/" + folder + ".dict"), "open OW P AH N\n");
        }
        SpeechRecognizer::setModelRoot(root.path());
        // Fixes the language that the model is chosen by, so the result does not depend on the
        // machine's own locale.
        QLocale::setDefault(QLocale("en_US"));
        auto feed = std::make_unique<WavFeed>(m_samples.wav("website two"));
        WavFeed *wav = feed.get();
        SpeechRecognizer recognizer(std::move(feed));
        Reports reports;
        const auto started = recognizer.start(folderNames, surrounding, reports.handler());
        QVERIFY(!started);
        // error() may be read only because the check above has shown that the start failed.
        QCOMPARE(started.error(), SpeechRecognizer::Problem::unavailable);
        QVERIFY(!wav->isOpen());
        QVERIFY(!recognizer.isListening());
    }

    void modelFolderPrefersTheLocale_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("chosen");
        // All three candidates exist here, so the row shows the order: language with region, then
        // language alone, then en-us. The locale's underscore and capitals become a hyphen and
        // small letters.
        QTest::newRow("own region") << QStringList{"de-de", "de", "en-us"} << "de_DE" << "de-de";
        QTest::newRow("own language") << QStringList{"de", "en-us"} << "de_AT" << "de";
        QTest::newRow("else en-us") << QStringList{"en-us"} << "fr_FR" << "en-us";
        // A model for some other language is not used as a last resort; the answer is empty.
        QTest::newRow("none") << QStringList{"de"} << "fr_FR" << "";
    }
    void modelFolderPrefersTheLocale()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, locale);
        QFETCH(QString, chosen);
        QTemporaryDir root;
        // The folders stay empty: the choice rests on their presence, not on what they contain.
        for (const QString &folder : folders)
            QDir(root.path()).mkpath(folder);
        SpeechRecognizer::setModelRoot(root.path());
        QCOMPARE(SpeechRecognizer::modelFolder(locale), chosen.isEmpty() ? QString() : root.filePath(chosen));
    }

private:
    // One set of samples for the whole class, so "website two", which several tests play, is
    // synthesized once.
    testing::SpeechSamples m_samples;
};

QTEST_GUILESS_MAIN(SpeechRecognizerTest)
#include "tst_speechrecognizer.moc"
