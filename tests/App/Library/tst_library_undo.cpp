// Undo offers: the notice's button and the window's undo stack reach the same
// reversal, each withdrawing or consuming only its own entry.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/UndoStack.h"

#include "LibraryFixture.h"

#include <QSignalSpy>

using namespace lindric;
using namespace lindric::testing;

class LibraryUndoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryEnvironment> m_env;
    ManualDetector m_detector;

    std::unique_ptr<Library> makeLibrary()
    {
        return std::make_unique<Library>(m_env->freshPaths(), quietOptions(m_detector));
    }

    // A reversal that counts its runs and then fails or not.
    static Reversal counting(int &runs, std::optional<QString> failure = std::nullopt)
    {
        return [&runs, failure]() -> std::expected<void, QString> {
            ++runs;
            if (failure)
                return std::unexpected(*failure);
            return {};
        };
    }

private slots:
    void initTestCase() { m_env = std::make_unique<LibraryEnvironment>(); }

    void stackRunsNewestFirstAndKeepsNoRedo()
    {
        UndoStack stack;
        QSignalSpy changed(&stack, &UndoStack::changed);
        QStringList ran;
        const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
        QVERIFY(!stack.canUndo());
        QCOMPARE(stack.undoText(), QStringLiteral("Undo"));

        stack.push(first, QStringLiteral("Keep Idea"), [&] { ran << "first"; });
        stack.push(second, QStringLiteral("Close Idea"), [&] {
            ran << "second";
            // Runs after it left the stack: the next entry is already the newest.
            ran << stack.undoText();
        });
        QCOMPARE(stack.undoText(), QStringLiteral("Undo Close Idea"));
        stack.undo();
        QCOMPARE(ran, (QStringList{"second", "Undo Keep Idea"}));
        stack.undo();
        stack.undo(); // nothing left: nothing runs
        QCOMPARE(ran, (QStringList{"second", "Undo Keep Idea", "first"}));
        QVERIFY(!stack.canUndo());
        QCOMPARE(changed.count(), 4);
    }

    void withdrawRemovesOnlyThatToken()
    {
        UndoStack stack;
        const QUuid kept = QUuid::createUuid(), withdrawn = QUuid::createUuid();
        int runs = 0;
        stack.push(kept, QStringLiteral("Keep Idea"), [&] { ++runs; });
        stack.push(withdrawn, QStringLiteral("Close Idea"), [&] { runs += 100; });
        QSignalSpy changed(&stack, &UndoStack::changed);
        stack.withdraw(withdrawn);
        stack.withdraw(QUuid::createUuid()); // unknown: no change
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), QStringLiteral("Undo Keep Idea"));
        stack.undo();
        QCOMPARE(runs, 1);
    }

    // The notice's Undo withdraws the stack's entry before it runs, so Edit >
    // Undo cannot run it a second time.
    void noticeButtonWithdrawsTheStackEntry()
    {
        auto library = makeLibrary();
        UndoStack stack;
        library->setUndoStack(&stack);
        int earlier = 0, runs = 0;
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Kept “A”."), QStringLiteral("Keep Idea"),
                                     counting(earlier));
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “B”"), QStringLiteral("Close Idea"),
                                     counting(runs));
        QCOMPARE(stack.count(), 2);
        QCOMPARE(stack.undoText(), QStringLiteral("Undo Close Idea"));
        QVERIFY(library->notice());
        QCOMPARE(library->notice()->message, QStringLiteral("Closed “B”"));
        QVERIFY(library->notice()->hasUndo());

        const Notice shown = *library->notice();
        shown.undo();
        QCOMPARE(runs, 1);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), QStringLiteral("Undo Keep Idea"));
        // A reversal that succeeded leaves the notice to the bar, which clears it.
        QCOMPARE(library->notice()->id, shown.id);
        stack.undo();
        QCOMPARE(earlier, 1);
        QCOMPARE(runs, 1);
    }

    // Edit > Undo consumes its entries newest first; the notice stays with its
    // button, and pressing it runs the reversal again.
    void stackUndoesOffersNewestFirst()
    {
        auto library = makeLibrary();
        UndoStack stack;
        library->setUndoStack(&stack);
        QStringList ran;
        auto named = [&ran](QString name) -> Reversal {
            return [&ran, name]() -> std::expected<void, QString> {
                ran << name;
                return {};
            };
        };
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “A”"), QStringLiteral("Close Idea"), named("A"));
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “B”"), QStringLiteral("Close Idea"), named("B"));
        const Notice shown = *library->notice();

        stack.undo();
        QCOMPARE(library->notice()->id, shown.id);
        QVERIFY(library->notice()->hasUndo());
        stack.undo();
        QCOMPARE(ran, (QStringList{"B", "A"}));
        QVERIFY(!stack.canUndo());
        shown.undo();
        QCOMPARE(ran, (QStringList{"B", "A", "B"}));
    }

    void failedReversalSaysWhy()
    {
        auto library = makeLibrary();
        UndoStack stack;
        library->setUndoStack(&stack);
        int runs = 0;
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “A”"), QStringLiteral("Close Idea"),
                                     counting(runs, QStringLiteral("The folder is gone.")));
        QSignalSpy notices(library.get(), &Library::noticeChanged);
        stack.undo();
        QCOMPARE(runs, 1);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(library->notice()->message, QStringLiteral("Couldn't undo. The folder is gone."));
        QVERIFY(!library->notice()->hasUndo());
    }

    // Without a main window's stack the notice alone offers the undo; a stack
    // set later gets nothing of it.
    void withoutAStackOnlyTheNoticeOffersIt()
    {
        auto library = makeLibrary();
        int runs = 0;
        LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “A”"), QStringLiteral("Close Idea"),
                                     counting(runs));
        UndoStack stack;
        library->setUndoStack(&stack);
        QVERIFY(!stack.canUndo());
        library->notice()->undo();
        QCOMPARE(runs, 1);
    }

    // The stack and the notice may outlive the library, and the stack may go
    // before the notice is used.
    void offersOutliveTheirOwners()
    {
        UndoStack stack;
        int runs = 0;
        std::optional<Notice> notice;
        {
            auto library = makeLibrary();
            auto stackOfWindow = std::make_unique<UndoStack>();
            library->setUndoStack(stackOfWindow.get());
            LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “A”"), QStringLiteral("Close Idea"),
                                         counting(runs, QStringLiteral("gone")));
            notice = library->notice();
            stackOfWindow.reset();
            QVERIFY(!library->undoStack());
            library->setUndoStack(&stack);
            LibraryTestAccess::offerUndo(*library, QStringLiteral("Closed “B”"), QStringLiteral("Close Idea"),
                                         counting(runs, QStringLiteral("gone")));
        }
        notice->undo(); // its stack is gone, its library too: it only runs
        stack.undo();   // the library is gone: the failure is reported to nobody
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(LibraryUndoTest)
#include "tst_library_undo.moc"
