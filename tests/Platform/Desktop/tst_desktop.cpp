/*
 * Checks which web addresses the desktop code agrees to open and how it shows a file in the file
 * manager. A recorder takes over the URL schemes used here, so an opened address ends up in a list
 * instead of launching a program. Reveal requests go over a private D-Bus session to a fake file
 * manager. The last test takes that manager's service name away and expects the parent folder to
 * be opened through the recorder instead.
 */
#include "Platform/Desktop/Desktop.h"

#include "PrivateSessionBus.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

// Records the addresses the desktop would have opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class DesktopTest : public QObject {
    Q_OBJECT
    PrivateSessionBus bus;
    UrlRecorder recorder;

private slots:
    void initTestCase()
    {
        // The refused schemes are registered as well, so that an address let through by mistake
        // lands in the recorder and fails the count check rather than starting a real application.
        for (const char *scheme : {"file", "http", "https", "mailto", "ftp", "javascript", "x-custom"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        Desktop::setRevealTimeout(500);
    }

    void init() { recorder.opened.clear(); }

    void cleanupTestCase()
    {
        // Must list the same schemes as initTestCase. Qt keeps a pointer to the handler object, so
        // the handlers have to go before the recorder is destroyed.
        for (const char *scheme : {"file", "http", "https", "mailto", "ftp", "javascript", "x-custom"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void openWebAddressOpensOnlyHttpAndHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://localhost:5173/" << true;
        QTest::newRow("https") << "https://example.org/page?x=1#top" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.org/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("mailto") << "mailto:someone@example.org" << false;
        QTest::newRow("ftp") << "ftp://example.org/" << false;
        QTest::newRow("custom handler") << "x-custom://run" << false;
        QTest::newRow("no host") << "http:///path" << false;
        QTest::newRow("empty") << "" << false;
    }

    void openWebAddressOpensOnlyHttpAndHttps()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        const QUrl url(address);
        QCOMPARE(Desktop::openWebAddress(url), opens);
        // Checked apart from the return value: a call that returned false but still opened the
        // address would fail here.
        QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(recorder.opened.first(), url);
    }

    void revealAsksTheFileManagerWithAnEncodedUri_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uri");
        QTest::newRow("plain") << "/home/u/site/index.html" << "file:///home/u/site/index.html";
        QTest::newRow("spaces") << "/home/u/My Site/a b.png" << "file:///home/u/My%20Site/a%20b.png";
        // Left unencoded, # would begin a fragment and ? a query, and the path would end at
        // /tmp/a.
        QTest::newRow("hash and question mark") << "/tmp/a#b?c.txt" << "file:///tmp/a%23b%3Fc.txt";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/tmp/caf\u00e9/\u6f22.mp4")
                                   << "file:///tmp/caf%C3%A9/%E6%BC%A2.mp4";
        QTest::newRow("shell characters stay text") << "/tmp/$(touch x);'q'" << "file:///tmp/$(touch%20x);'q'";
    }

    void revealAsksTheFileManagerWithAnEncodedUri()
    {
        QFETCH(QString, path);
        QFETCH(QString, uri);
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // Static because this function runs once per data row: the service is registered in the
        // first row and the later rows reuse it, so the list of shown files has to be emptied each
        // time.
        static FakeFileManager manager;
        static bool served = manager.serve(bus.connect(QStringLiteral("fm")));
        QVERIFY(served);
        manager.shown.clear();
        Desktop::reveal(path);
        QTRY_COMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.first(), QStringList{uri});
        QVERIFY(recorder.opened.isEmpty());
    }

    void revealWithoutAFileManagerOpensTheParentFolder()
    {
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // Looks up the connection by the name the previous test gave it; giving up the service
        // name there leaves reveal with nobody to ask.
        QDBusConnection fm(QStringLiteral("fm"));
        fm.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        Desktop::reveal(QStringLiteral("/tmp/some folder/clip.mp4"));
        QTRY_COMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/some folder")));
    }
};

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
