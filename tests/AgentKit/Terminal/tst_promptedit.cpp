// How chunks of the user's typing change the agent's prompt line.
#include "AgentKit/Terminal/PromptEdit.h"

#include <QTest>

using namespace lindric;

// Each row hands one chunk to promptEdit and expects submit, type, clear or nothing. The same
// bytes then go through the span overload and containsReturn, so the three functions cannot drift
// apart.
class PromptEditTest : public QObject {
    Q_OBJECT
private slots:
    void chunksAreClassified_data();
    void chunksAreClassified();
};

void PromptEditTest::chunksAreClassified_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("edit");  // -1: none
    // The column holds plain ints, so the enum values are converted and -1 stands for an empty
    // optional.
    const int none = -1, submit = int(PromptEdit::submit), type = int(PromptEdit::type), clear = int(PromptEdit::clear);
    QTest::newRow("return") << QByteArray("\r") << submit;
    QTest::newRow("word") << QByteArray("hello") << type;
    QTest::newRow("word then return") << QByteArray("ab\r") << submit;
    QTest::newRow("control-c") << QByteArray("\x03") << clear;
    QTest::newRow("control-u") << QByteArray("\x15") << clear;
    // A control byte clears only when it is the whole chunk; two of them count as typing.
    QTest::newRow("two control-c") << QByteArray("\x03\x03") << type;
    QTest::newRow("backspace") << QByteArray("\x7f") << type;
    QTest::newRow("cursor up") << QByteArray("\x1b[A") << none;
    QTest::newRow("extended return") << QByteArray("\x1b[13u") << submit;
    QTest::newRow("extended shift return") << QByteArray("\x1b[13;2u") << submit;
    // Without the closing "u" the sequence is incomplete, so the 13 in it must not count as a
    // return.
    QTest::newRow("extended return prefix only") << QByteArray("\x1b[13") << none;
    QTest::newRow("paste without return") << QByteArray("\x1b[200~some text\x1b[201~") << type;
    // The return lies between the bracketed paste markers and still submits, although more text
    // follows it.
    QTest::newRow("paste with return") << QByteArray("\x1b[200~line\rmore\x1b[201~") << submit;
    QTest::newRow("lone escape") << QByteArray("\x1b") << none;
    QTest::newRow("empty") << QByteArray() << none;
    // The literal is split because a hex escape takes every hex digit that follows, so "\x1bb"
    // would be read as one oversized escape.
    QTest::newRow("alt-b") << QByteArray("\x1b" "b") << none;
    // The cursor sequence ends at "A", so the return after it stands on its own and submits.
    QTest::newRow("return inside escape") << QByteArray("\x1b[A\r") << submit;
}

void PromptEditTest::chunksAreClassified()
{
    QFETCH(QByteArray, chunk);
    QFETCH(int, edit);
    const auto result = promptEdit(chunk);
    QCOMPARE(result ? int(*result) : -1, edit);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(chunk.constData()), size_t(chunk.size()));
    QCOMPARE(promptEdit(bytes), result);
    // containsReturn must be true for exactly those rows that submit.
    QCOMPARE(containsReturn(chunk), edit == int(PromptEdit::submit));
}

// Only bytes are examined, so a core application without a display is enough.
QTEST_GUILESS_MAIN(PromptEditTest)
#include "tst_promptedit.moc"
