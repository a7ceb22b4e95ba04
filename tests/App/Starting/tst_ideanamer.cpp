/*
 * Checks the two sources of an idea's title: quickTitle() cuts one from the task's own words, and
 * title() asks the language model under a time limit. The table tests cover word picking and
 * cleaning of text, the later ones how a request ends: by a reply, a failure, the limit or the
 * caller's stop. Those install a FakeLanguageModel as the provider and read its recorded requests
 * afterwards. QCoro::waitFor() runs the event loop meanwhile, which the fake's timer needs to
 * fire.
 */
#include "App/Model/Ideas/IdeaNamer.h"

#include "FakeLanguageModel.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

// Registers both types as metatypes, because the data columns below carry them through QVariant.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(lindric::LanguageModel::Reply)

class IdeaNamerTest : public QObject {
    Q_OBJECT

private slots:
    // The provider is global, so a fake left in place would break the test that expects no model.
    void cleanup() { LanguageModel::setProvider(nullptr); }

    void quickTitleCutsTheTasksLeadingPhrase_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("title");
        // "Make" and "a" are skipped as leading fillers, "Landing" and "page" are taken, and
        // "with" ends the title before three words are reached.
        QTest::newRow("fillers skipped, 'with' ends") << "Make a landing page with a dark theme" << "Landing page";
        // Fillers are skipped only at the start: after "Please", "the" counts as the second of
        // three words.
        QTest::newRow("only leading fillers, three words") << "Please fix the login form on mobile" << "Fix the login";
        QTest::newRow("question mark trimmed") << "Can you refactor the parser?" << "Refactor the parser";
        QTest::newRow("'to' ends") << "Add dark mode to settings" << "Dark mode";
        QTest::newRow("first word a stop word") << "with tests" << "New idea";
        QTest::newRow("all fillers") << "make the" << "New idea";
        QTest::newRow("digit first") << "3D model viewer" << "3D model viewer";
        QTest::newRow("curly apostrophe is no filler") << u"Let’s build a video editor"_qs << u"Let’s build a"_qs;
        QTest::newRow("plain apostrophe is") << "let's build a video editor" << "Video editor";
        // The dash is trimmed to nothing but still uses the third place, so joining leaves a blank
        // at the end.
        QTest::newRow("dash counts as an empty word") << "Landing page - dark mode" << "Landing page ";
        QTest::newRow("symbols are not punctuation") << "$5 plan +tax" << "$5 plan +tax";
        QTest::newRow("tabs and line breaks split") << "fix\tthe\nlogin\r\npage" << "Fix the login";
        // Upper-casing "ß" gives "SS", so the first letter can't be replaced one character for
        // one.
        QTest::newRow("upper-casing may lengthen") << u"ßtraße bauen"_qs << u"SStraße bauen"_qs;
        // The first letter is a surrogate pair here and must come through whole.
        QTest::newRow("first code point outside the BMP") << u"𝒶lpha beta"_qs << u"𝒶lpha beta"_qs;
        QTest::newRow("emoji") << u"🚀 launch page"_qs << u"🚀 launch page"_qs;
        QTest::newRow("empty") << "" << "New idea";
        QTest::newRow("blank") << "   \t " << "New idea";
        QTest::newRow("only punctuation") << "?!" << "New idea";
        QTest::newRow("punctuation words only") << "- - -" << "New idea";
        // Only the escape characters themselves go. The first "[" is then at the edge of its word
        // and is trimmed as punctuation, while the second is inside a word and stays.
        QTest::newRow("escape characters dropped") << "\x1b[31mred\x1b[0m button" << "31mred[0m button";
        // The characters are removed without leaving a blank, so "lo" and "gin" join into one
        // word.
        QTest::newRow("NUL, DEL and C1 dropped") << u"lo"_qs + QChar(0) + u"gin"_qs + QChar(0x7f) + u" pa"_qs + QChar(0x9b) + u"ge"_qs
                                                 << "Login page";
        // Unlike the dash above, a word made only of control characters takes no place in the
        // title.
        QTest::newRow("control-only word vanishes") << "make \x07 landing page" << "Landing page";
    }
    void quickTitleCutsTheTasksLeadingPhrase()
    {
        QFETCH(QString, task);
        QFETCH(QString, title);
        QCOMPARE(IdeaNamer::quickTitle(task), title);
    }

    void quickTitleOfALongTaskTakesItsFirstWords()
    {
        // The limit counts words, not characters: a word of 8000 letters is kept whole, while 8000
        // dashes trim to nothing and give the fallback.
        const QString task = QStringLiteral("Rewrite ") + QString(8000, QLatin1Char('x'));
        QCOMPARE(IdeaNamer::quickTitle(task), QStringLiteral("Rewrite ") + QString(8000, QLatin1Char('x')));
        QCOMPARE(IdeaNamer::quickTitle(QString(8000, QLatin1Char('-'))), QStringLiteral("New idea"));
    }

    void acceptedTitleTakesOnlyShortTitles_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("title");
        // Typed as the column's type, which streaming a bare std::nullopt would not match.
        const std::optional<QString> none;
        QTest::newRow("curly quotes and full stop") << u"“Dark mode toggle.”"_qs << std::optional(u"Dark mode toggle"_qs);
        QTest::newRow("first letter raised, rest kept") << "landing  Page" << std::optional(u"Landing  Page"_qs);
        QTest::newRow("one word") << "Parser" << std::optional(u"Parser"_qs);
        QTest::newRow("five words") << "One two three four five" << std::optional(u"One two three four five"_qs);
        // Five words is the most that is accepted; a longer reply is refused as a whole, not cut
        // down.
        QTest::newRow("six words") << "One two three four five six" << none;
        QTest::newRow("only punctuation") << " ...!? " << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("line breaks around") << "\n  Login fix \n" << std::optional(u"Login fix"_qs);
        QTest::newRow("inner line break becomes a blank") << "Login\nfix" << std::optional(u"Login fix"_qs);
        // The escape and bell characters are dropped, then the leading "]" is trimmed as
        // punctuation, which leaves "0;Owned title".
        QTest::newRow("escape dropped") << "\x1b]0;Owned\x07 title" << std::optional(u"0;Owned title"_qs);
    }
    void acceptedTitleTakesOnlyShortTitles()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, title);
        QCOMPARE(IdeaNamer::acceptedTitle(reply), title);
    }

    void fixedTexts()
    {
        // The instructions ask for 2 to 4 words while acceptedTitle() takes 1 to 5, so a reply
        // slightly off the request is still used.
        QCOMPARE(IdeaNamer::blankTitle(), QStringLiteral("New session"));
        QCOMPARE(IdeaNamer::instructions(),
                 QStringLiteral("You name tabs in a desktop app. Reply with only a 2 to 4 word title in sentence "
                                "case for the task. No quotes and no full stop."));
    }

    void withoutAModelTitleIsAbsentAtOnce()
    {
        // The Linux default: no model, so no wait at all, even with a long limit.
        QVERIFY(!LanguageModel::isAvailable());
        QElapsedTimer clock;
        clock.start();
        auto asking = IdeaNamer::title(QStringLiteral("Make a landing page"), {}, 60s);
        // Ready before the event loop has run, so the call finished without waiting on anything.
        QVERIFY(asking.isReady());
        QCOMPARE(QCoro::waitFor(asking), std::nullopt);
        QVERIFY(clock.elapsed() < 1000);
    }

    void emptyTaskNeverAsksTheModel()
    {
        // A model is available, so only the empty task can be the reason for no request.
        const auto model = FakeLanguageModel::install();
        QCOMPARE(QCoro::waitFor(IdeaNamer::title(QString())), std::nullopt);
        QVERIFY(model->requests.isEmpty());
    }

    void modelTitleAskedWithTheTaskAndInstructions()
    {
        const auto model = FakeLanguageModel::install();
        model->delay = 10ms;
        // Set before title() is called, since the fake copies its answer when the request begins.
        // The quotes must be trimmed and the first letter raised.
        model->answer = u"«dark mode toggle»"_qs;
        QCOMPARE(QCoro::waitFor(IdeaNamer::title(QStringLiteral(" add dark mode "))),
                 std::optional(QStringLiteral("Dark mode toggle")));
        QCOMPARE(model->requests.size(), 1);
        // The model gets the task as typed, with the blanks around it.
        QCOMPARE(model->requests[0]->prompt, QStringLiteral(" add dark mode "));
        QCOMPARE(model->requests[0]->instructions, IdeaNamer::instructions());
        QVERIFY(!model->requests[0]->cancelled);
    }

    void rejectedOrFailedReplyEndsWithoutWaitingForTheLimit_data()
    {
        QTest::addColumn<LanguageModel::Reply>("answer");
        QTest::newRow("too many words") << LanguageModel::Reply(u"a b c d e f"_qs);
        QTest::newRow("failure") << LanguageModel::Reply(
            std::unexpected(LanguageModel::Failure{LanguageModel::Failure::Kind::failed, u"busy"_qs}));
    }
    void rejectedOrFailedReplyEndsWithoutWaitingForTheLimit()
    {
        QFETCH(LanguageModel::Reply, answer);
        const auto model = FakeLanguageModel::install();
        model->answer = answer;
        QElapsedTimer clock;
        clock.start();
        // The fake replies with no delay, so anything near 60 seconds would mean a useless reply
        // was followed by a wait for the limit.
        QCOMPARE(QCoro::waitFor(IdeaNamer::title(QStringLiteral("task"), {}, 60s)), std::nullopt);
        QVERIFY(clock.elapsed() < 5000);
    }

    void slowModelIsCancelledAtTheLimit()
    {
        const auto model = FakeLanguageModel::install();
        // Far beyond the 30 ms limit, so the request can end in time only by being cancelled.
        model->delay = 60s;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(IdeaNamer::title(QStringLiteral("task"), {}, 30ms)), std::nullopt);
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(model->requests.size(), 1);
        // The call ends only once the cancelled request has stopped.
        QVERIFY(model->requests[0]->cancelled);
        // The fake sets this after its wait, so it shows that the request ran to its end and was
        // not just abandoned.
        QVERIFY(model->requests[0]->ended);
    }

    void callersCancelStopsTheRequest()
    {
        const auto model = FakeLanguageModel::install();
        model->delay = 60s;
        std::stop_source cancel;
        // Delay and limit are both 60 seconds, which leaves the caller's stop as the only quick
        // way out.
        auto asking = IdeaNamer::title(QStringLiteral("task"), cancel.get_token(), 60s);
        QVERIFY(!asking.isReady());
        cancel.request_stop();
        // The stopped fake ends through a zero timer, so the event loop has to run before the
        // result is there.
        QCOMPARE(QCoro::waitFor(asking), std::nullopt);
        QVERIFY(model->requests[0]->cancelled);
        QVERIFY(model->requests[0]->ended);
    }
};

// Provides an application object without a GUI: the timers need an event loop, but no test needs a
// display.
QTEST_GUILESS_MAIN(IdeaNamerTest)
#include "tst_ideanamer.moc"
