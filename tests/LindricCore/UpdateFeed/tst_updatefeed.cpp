/*
 * Checks how UpdateFeed orders version strings and how it turns the bytes of a feed into a value
 * or an error. The two table-driven tests take their rows from the _data slot of the same name and
 * run once per row, while reads() covers a feed that parses. isVersion(a, b) answers whether a is
 * strictly newer than b, so versions that tie give false in both directions.
 */
#include "LindricCore/UpdateFeed.h"

#include <QtTest>

using namespace lindric;

class UpdateFeedTest : public QObject {
    Q_OBJECT
private slots:
    void isVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.10 > 1.9") << "1.10" << "1.9" << true;
        QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << false;
        // Missing trailing parts count as 0, so 1.2 and 1.2.0 tie whichever comes first.
        QTest::newRow("1.2 = 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.2.0 = 1.2") << "1.2.0" << "1.2" << false;
        QTest::newRow("1.2.1 > 1.2") << "1.2.1" << "1.2" << true;
        QTest::newRow("itself") << "3.4.5" << "3.4.5" << false;
        QTest::newRow("2.0-beta > 1.9") << "2.0-beta" << "1.9" << true;
        QTest::newRow("1.0-beta = 1.0") << "1.0-beta" << "1.0" << false;
        QTest::newRow("r2 = 0 < 1") << "r2" << "1" << false;
        QTest::newRow("empty vs 0") << "" << "0" << false;
        QTest::newRow("0 vs empty") << "0" << "" << false;
        // Empty parts vanish instead of counting as 0: 1..2 reads as 1.2, which beats 1.1, where
        // 1.0.2 would not.
        QTest::newRow("doubled dots dropped") << "1..2" << "1.1" << true;
        QTest::newRow("leading dot dropped") << ".2" << "1" << true;
        QTest::newRow("signed part") << "1.+3" << "1.2" << true;
        QTest::newRow("negative part") << "1.-1" << "1.0" << false;
        QTest::newRow("sign alone is 0") << "1.-" << "1.0" << false;
        QTest::newRow("out of range is 0") << "99999999999999999999" << "1" << false;
        // The largest signed 64-bit value and its neighbour; compared as doubles they would round
        // to the same number and tie.
        QTest::newRow("large within range") << "9223372036854775807" << "9223372036854775806" << true;
        QTest::newRow("spaces are not digits") << "1. 5" << "1.0" << false;
    }
    void isVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(UpdateFeed::isVersion(a, b), newer);
    }

    void reads()
    {
        const auto feed = UpdateFeed::fromJson(
            "{\"version\":\"1.4.0\",\"url\":\"https://updates.example/Ostrel-1.4.0.zip\",\"notes\":[1]}");
        QVERIFY(feed);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(*feed, (UpdateFeed{"1.4.0", QUrl("https://updates.example/Ostrel-1.4.0.zip")}));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("field");
        // A row that expects a field name breaks just that field, so the result does not depend on
        // which one is read first.
        QTest::newRow("no url") << QByteArray("{\"version\":\"1\"}") << "url";
        QTest::newRow("url not a string") << QByteArray("{\"version\":\"1\",\"url\":5}") << "url";
        QTest::newRow("url null") << QByteArray("{\"version\":\"1\",\"url\":null}") << "url";
        QTest::newRow("url empty") << QByteArray("{\"version\":\"1\",\"url\":\"\"}") << "url";
        QTest::newRow("url unparsable") << QByteArray("{\"version\":\"1\",\"url\":\"http://a b/%zz\"}") << "url";
        QTest::newRow("no version") << QByteArray("{\"url\":\"https://x/\"}") << "version";
        QTest::newRow("version a number") << QByteArray("{\"version\":1.2,\"url\":\"https://x/\"}") << "version";
        QTest::newRow("not JSON") << QByteArray("<html>") << "";
        QTest::newRow("array") << QByteArray("[]") << "";
    }
    void failures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, field);
        const auto feed = UpdateFeed::fromJson(bytes);
        QVERIFY(!feed);
        // Reading error() needs the check above, which has already left the test if the feed did
        // parse.
        QCOMPARE(feed.error().field, field);
        QVERIFY(feed.error().description().endsWith('.'));
    }
};

QTEST_GUILESS_MAIN(UpdateFeedTest)
#include "tst_updatefeed.moc"
