// When a program hears of its terminal's sizes: at most one per interval, the
// first at once, and always the last one.
#include "Platform/Terminal/ResizeCoalescer.h"

#include <QTest>

using namespace lindric;
using namespace std::chrono_literals;

namespace {
using Offers = QList<QPair<int, int>>;  // (ms, columns) in time order
using Heard = QList<QPair<int, int>>;   // (ms, columns) the program hears

// Drives a coalescer millisecond by millisecond, as its owner's timer would.
Heard drive(const Offers &offers, int untilMs)
{
    // Time is passed in, not read from a clock, so the tests run at full speed and give the same
    // result each time.
    const ResizeCoalescer::Clock::time_point start{};
    ResizeCoalescer coalescer(100ms);
    Heard heard;
    qsizetype next = 0;
    for (int ms = 0; ms <= untilMs; ++ms) {
        const auto now = start + std::chrono::milliseconds(ms);
        // The waiting size is taken before the offers of the same millisecond, as when the owner's
        // timer fires first. At 100 ms the size waiting since the last interval goes out before a
        // new one is looked at.
        if (const auto size = coalescer.take(now))
            heard.append({ms, size->columns});
        // Several offers may share one millisecond. The list must be in time order, since an offer
        // dated earlier than its predecessor would hold up itself and the rest.
        for (; next < offers.size() && offers[next].first == ms; ++next)
            if (const auto size = coalescer.offer(PtySize{offers[next].second, 24, 0, 0}, now))
                heard.append({ms, size->columns});
    }
    return heard;
}

// A drag at 60 steps a second: one column fewer every 17 ms.
Offers drag(int steps, int fromColumns)
{
    Offers offers;
    // drag(60, 200) runs from 199 columns at 0 ms to 140 columns at 1003 ms.
    for (int i = 0; i < steps; ++i)
        offers.append({i * 17, fromColumns - 1 - i});
    return offers;
}
} // namespace

class ResizeCoalescerTest : public QObject {
    Q_OBJECT
private slots:
    void hearsAtMostOneSizePerIntervalAndTheLast_data()
    {
        QTest::addColumn<Offers>("offers");
        QTest::addColumn<Heard>("heard");
        QTest::newRow("one size, at once") << Offers{{0, 100}} << Heard{{0, 100}};
        QTest::newRow("sizes far apart, each at once") << Offers{{0, 100}, {150, 90}, {400, 80}}
                                                       << Heard{{0, 100}, {150, 90}, {400, 80}};
        QTest::newRow("a burst: the first at once, the last when the interval ends")
            << Offers{{0, 100}, {10, 99}, {20, 98}, {30, 97}} << Heard{{0, 100}, {100, 97}};
        QTest::newRow("the same size again is not heard again") << Offers{{0, 100}, {200, 100}} << Heard{{0, 100}};
        // The return to 100 also drops the waiting 90, so nothing is left to send at 100 ms.
        QTest::newRow("back to the heard size before the interval ends: nothing more")
            << Offers{{0, 100}, {10, 90}, {20, 100}} << Heard{{0, 100}};
        QTest::newRow("a waiting size replaced by a newer one") << Offers{{0, 100}, {50, 90}, {90, 80}}
                                                                << Heard{{0, 100}, {100, 80}};
    }
    void hearsAtMostOneSizePerIntervalAndTheLast()
    {
        QFETCH(Offers, offers);
        QFETCH(Heard, heard);
        const Heard got = drive(offers, 2000);
        QCOMPARE(got, heard);
        for (qsizetype i = 1; i < got.size(); ++i)
            QVERIFY2(got[i].first - got[i - 1].first >= 100, "two sizes within one interval");
    }

    void aDragIsHeardTenTimesASecondEndingAtItsLastSize()
    {
        // 1600 -> 1100 -> 1600 px at 60 steps a second, as columns.
        Offers offers = drag(60, 200);
        // Goes on one step after the first half: 60 * 17 = 1020 ms, and 141 columns after 140. It
        // ends at 200 columns at 2023 ms.
        for (int i = 0; i < 60; ++i)
            offers.append({1020 + i * 17, 141 + i});
        const Heard got = drive(offers, 3000);
        QCOMPARE(got.last().second, offers.last().second);
        // The last size may wait for one interval at most.
        QVERIFY(got.last().first <= offers.last().first + 100);
        // Counts the sizes in the second that starts at each heard size, its end excluded. At 100
        // ms apart that is ten at most.
        for (qsizetype i = 0; i < got.size(); ++i) {
            int inSecond = 0;
            for (qsizetype j = i; j < got.size() && got[j].first < got[i].first + 1000; ++j)
                ++inSecond;
            QVERIFY2(inSecond <= 10, qPrintable(QStringLiteral("%1 sizes in the second from %2 ms").arg(inSecond).arg(got[i].first)));
        }
        // Two seconds have room for about twenty sizes, so a coalescer that told only the first
        // and the last would fail here.
        QVERIFY(got.size() >= 18);  // it does follow the drag
    }

    void nothingWaitsOnceTheLastSizeIsHeard()
    {
        const ResizeCoalescer::Clock::time_point start{};
        ResizeCoalescer coalescer(100ms);
        QVERIFY(!coalescer.due());
        QVERIFY(coalescer.offer(PtySize{100, 24, 0, 0}, start));
        QVERIFY(!coalescer.offer(PtySize{90, 24, 0, 0}, start + 10ms));
        // The interval counts from the last heard size at 0 ms, not from the offer at 10 ms, so
        // this is 100 and not 110.
        QCOMPARE(coalescer.due(), std::optional(start + 100ms));
        // The due time itself counts as due: nothing at 99 ms, the size at 100 ms.
        QVERIFY(!coalescer.take(start + 99ms));
        QCOMPARE(coalescer.take(start + 100ms)->columns, 90);
        QVERIFY(!coalescer.due());
        QVERIFY(!coalescer.take(start + 500ms));
    }
};

QTEST_APPLESS_MAIN(ResizeCoalescerTest)
#include "tst_resize_coalescer.moc"
