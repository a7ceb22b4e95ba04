/*
 * Checks two text helpers, one that makes a short slug from a title and one that quotes text as a
 * single shell word. Slugs are compared with fixed results for accents, other scripts, emoji and
 * titles with nothing usable in them. Quoted text is checked twice: against the exact quoted form,
 * and by letting a real shell read it back.
 */
#include "LindricCore/TextOps.h"

#include <QProcess>
#include <QtTest>

using namespace lindric;

class TextOpsTest : public QObject {
    Q_OBJECT
private slots:
    void slugified_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("slug");
        QTest::newRow("two words") << "Punchier hero" << "punchier-hero";
        // Only the first five words are kept, so the title is cut after "what".
        QTest::newRow("first five words") << "Make the hero say what the app does in one line."
                                          << "make-the-hero-say-what";
        QTest::newRow("seven words") << "one two three four five six seven"
                                     << "one-two-three-four-five";
        QTest::newRow("diacritics") << "Crème Brûlée!" << "creme-brulee";
        // The mark is taken off "Ü", while "ß" is a letter of its own and stays.
        QTest::newRow("umlaut") << "Über Größe" << "uber-große";
        // The dot separates words like a blank does, so "2.0" uses up two of the five words.
        QTest::newRow("digits split at dot") << "release 2.0" << "release-2-0";
        QTest::newRow("apostrophe") << "don't stop" << "don-t-stop";
        // A title with no letters or digits still needs a slug, so this row and the three after it
        // expect the fallback "idea".
        QTest::newRow("empty") << "" << "idea";
        QTest::newRow("spaces") << "    " << "idea";
        QTest::newRow("punctuation") << "?!-- ..." << "idea";
        QTest::newRow("emoji only") << "🚀 🎉👍🏽" << "idea";
        QTest::newRow("emoji between words") << "ship🚀it" << "ship-it";
        QTest::newRow("separators at the ends") << "--Hello,,  World--" << "hello-world";
        QTest::newRow("other scripts stay") << "Привет мир 日本語" << "привет-мир-日本語";
        QTest::newRow("numeric types count") << "Chapter Ⅻ ½" << "chapter-ⅻ-½";
        QTest::newRow("full lower-casing") << "ΣΟΦΊΑ STRASSE" << "σοφια-strasse";
        // Here the accent is a separate character after the "e". It must vanish without splitting
        // the word, giving the same slug as a precomposed "é".
        QTest::newRow("combining marks") << QString::fromUtf8("Cafe\u0301 bar") << "cafe-bar";
    }
    void slugified()
    {
        QFETCH(QString, title);
        QFETCH(QString, slug);
        // The namespace is needed: inside the class the plain name would find this slot, not the
        // function under test.
        QCOMPARE(lindric::slugified(title), slug);
    }

    void shellQuoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        // Empty text must still give a pair of quotes, otherwise the argument would disappear from
        // the command.
        QTest::newRow("empty") << "" << "''";
        // A single-quoted word can't contain an apostrophe, so the quotes are closed after "it",
        // an escaped apostrophe is added, and they are opened again for "s".
        QTest::newRow("apostrophe") << "it's" << "'it'\\''s'";
        QTest::newRow("spaces") << "a b  c" << "'a b  c'";
        QTest::newRow("dollar") << "$HOME ${x}" << "'$HOME ${x}'";
        QTest::newRow("backquote") << "`id`" << "'`id`'";
        QTest::newRow("newline") << "line1\nline2" << "'line1\nline2'";
        // Backslashes are literal between single quotes and stay single; only the final apostrophe
        // gets the close, escape and reopen treatment.
        QTest::newRow("backslashes") << "a\\b\\'" << "'a\\b\\'\\'''";
        QTest::newRow("only quotes") << "''" << "''\\'''\\'''";
        QTest::newRow("glob and operators") << "*; rm -rf / | & > <" << "'*; rm -rf / | & > <'";
        QTest::newRow("unicode") << "Crème 🚀" << "'Crème 🚀'";
    }
    void shellQuoted()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(lindric::shellQuoted(text), quoted);

        // The shell reads the word back as exactly the text.
        QProcess sh;
        // The format '%s' prints the word as it is and adds no newline, so the output can be
        // compared with the text directly.
        sh.start("/bin/sh", {"-c", "printf '%s' " + lindric::shellQuoted(text)});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(sh.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text);
    }
};

QTEST_GUILESS_MAIN(TextOpsTest)
#include "tst_textops.moc"
