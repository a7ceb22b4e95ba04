// The clock all terminal views draw on: each waiting view once per tick, and
// ticking only while some view waits.
#include "Platform/Terminal/FramePacer.h"

#include <QTest>

using namespace lindric;

class FramePacerTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Ticks only when the test says so.
        runs.clear();
        FramePacer::shared().setTickSource([this](bool run) { runs.append(run); });
    }
    void cleanup() { FramePacer::shared().setTickSource({}); }

    void eachWaitingClientIsCalledOncePerTick()
    {
        FramePacer &pacer = FramePacer::shared();
        QObject a, b;
        int aCalls = 0, bCalls = 0;
        pacer.request(&a, [&] { ++aCalls; });
        pacer.request(&a, [&] { ++aCalls; });  // asking again before the tick changes nothing
        pacer.request(&b, [&] { ++bCalls; });
        QCOMPARE(pacer.waitingCount(), 2);
        pacer.tick();
        QCOMPARE(aCalls, 1);
        QCOMPARE(bCalls, 1);
        pacer.tick();  // nobody asked again
        QCOMPARE(aCalls, 1);
        QCOMPARE(bCalls, 1);
    }

    void aClientAskingDuringItsTickIsCalledOnTheNext()
    {
        FramePacer &pacer = FramePacer::shared();
        QObject a;
        int calls = 0;
        std::function<void()> again = [&] {
            if (++calls < 3)
                pacer.request(&a, again);
        };
        pacer.request(&a, again);
        pacer.tick();
        QCOMPARE(calls, 1);
        QVERIFY(pacer.isWaiting(&a));
        pacer.tick();
        pacer.tick();
        pacer.tick();
        QCOMPARE(calls, 3);
    }

    void aDestroyedClientIsNotCalled()
    {
        FramePacer &pacer = FramePacer::shared();
        int calls = 0;
        {
            QObject gone;
            pacer.request(&gone, [&] { ++calls; });
        }
        pacer.tick();
        QCOMPARE(calls, 0);
    }

    void runsWhileClientsWaitAndStopsAfterAnIdleTick()
    {
        FramePacer &pacer = FramePacer::shared();
        QObject a;
        pacer.request(&a, [] {});
        QCOMPARE(runs, QList<bool>{true});
        pacer.tick();  // a was called and did not ask again: the clock keeps its phase once more
        QCOMPARE(runs, QList<bool>{true});
        pacer.tick();  // nobody was waiting
        QCOMPARE(runs, (QList<bool>{true, false}));
        pacer.request(&a, [] {});
        QCOMPARE(runs, (QList<bool>{true, false, true}));
        pacer.cancel(&a);
        pacer.tick();
        QCOMPARE(runs, (QList<bool>{true, false, true, false}));
    }

private:
    QList<bool> runs;
};

QTEST_GUILESS_MAIN(FramePacerTest)
#include "tst_frame_pacer.moc"
