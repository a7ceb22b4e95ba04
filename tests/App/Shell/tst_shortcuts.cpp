/*
 * Checks the shortcut table against itself, against the texts shown to the user and against the
 * terminal. Several tests walk Shortcuts::allKeys(), so a key added there is covered without a new
 * line here, while the hint and position tests compare exact strings. The terminal test works on a
 * list kept by TerminalView, so it calls Shortcuts::passThroughTerminals() before it reads that
 * list.
 */
#include "App/Views/Shell/Shortcuts.h"

#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QtTest>

using namespace lindric;

class ShortcutsTest : public QObject {
    Q_OBJECT

private slots:
    void everyKeyIsBoundOnce()
    {
        const QList<QKeySequence> keys = Shortcuts::allKeys();
        QSet<QString> seen;
        for (const QKeySequence &k : keys) {
            QVERIFY2(!k.isEmpty(), "a command without a key");
            QVERIFY2(!seen.contains(k.toString()), qPrintable(k.toString() + " is bound twice"));
            seen.insert(k.toString());
        }
        // Besides one key per command there are nine idea positions, Alt+1 to Alt+9, and three
        // agent chips. A further position or chip must change these numbers too.
        QCOMPARE(keys.size(), Shortcuts::allCommands().size() + 9 + 3);
    }

    void noCommandTakesAPlainControlLetter()
    {
        for (const QKeySequence &k : Shortcuts::allKeys()) {
            const QKeyCombination combo = k[0];
            const bool letter = combo.key() >= Qt::Key_A && combo.key() <= Qt::Key_Z;
            // The modifiers must be exactly Ctrl for a letter to fail: Ctrl+C would, while
            // Ctrl+Shift+T and Ctrl+Alt+Z pass.
            QVERIFY2(!(letter && combo.keyboardModifiers() == Qt::ControlModifier),
                     qPrintable(k.toString() + " would be taken from the terminal"));
        }
    }

    void keysAndHints_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("hint");
        // The title is the same in each row, so only the key in brackets depends on the command.
        QTest::newRow("new session") << int(Shortcuts::Command::newSession) << "New session (Ctrl+Shift+T)";
        QTest::newRow("focus") << int(Shortcuts::Command::focusIdea) << "New session (Ctrl+Shift+Return)";
        QTest::newRow("reload") << int(Shortcuts::Command::reloadResult) << "New session (Ctrl+Shift+R)";
        QTest::newRow("undo") << int(Shortcuts::Command::undo) << "New session (Ctrl+Alt+Z)";
        QTest::newRow("settings") << int(Shortcuts::Command::settings) << "New session (Ctrl+,)";
        QTest::newRow("next") << int(Shortcuts::Command::nextSession) << "New session (Ctrl+PgDown)";
    }

    void keysAndHints()
    {
        QFETCH(int, command);
        QFETCH(QString, hint);
        QCOMPARE(Shortcuts::hint(QStringLiteral("New session"), Shortcuts::Command(command)), hint);
    }

    void positionsAndChips()
    {
        QCOMPARE(Shortcuts::text(Shortcuts::selectIdea(0)), QStringLiteral("Alt+1"));
        QCOMPARE(Shortcuts::text(Shortcuts::selectIdea(8)), QStringLiteral("Alt+9"));
        // Positions count from 0, so 8 is the last one. An index outside the range gives an empty
        // sequence, not the nearest key.
        QVERIFY(Shortcuts::selectIdea(9).isEmpty());
        QVERIFY(Shortcuts::selectIdea(-1).isEmpty());
        QCOMPARE(Shortcuts::text(Shortcuts::agentChip(2)), QStringLiteral("Ctrl+3"));
        QVERIFY(Shortcuts::agentChip(3).isEmpty());
    }

    // A focused terminal takes every key it is offered unless the table names it:
    // each key of the table must reach the window's shortcuts instead.
    void aFocusedTerminalLetsEveryKeyThrough()
    {
        Shortcuts::passThroughTerminals();
        const QList<QKeySequence> &through = TerminalView::appShortcuts();
        for (const QKeySequence &k : Shortcuts::allKeys())
            QVERIFY2(through.contains(k), qPrintable(k.toString() + " stays in the terminal"));
        // Twice adds nothing.
        const qsizetype count = through.size();
        // The count was taken as a plain number before this call, since `through` may refer to the
        // very list that would grow.
        Shortcuts::passThroughTerminals();
        QCOMPARE(TerminalView::appShortcuts().size(), count);
    }
};

QTEST_MAIN(ShortcutsTest)
#include "tst_shortcuts.moc"
