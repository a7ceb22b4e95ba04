// The dock badge on a session bus of the test's own: what a dock listening for
// launcher entries receives, and that an unchanged count sends nothing.
#include "Platform/DockBadge/DockBadge.h"
#include "PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QTest>

#include <memory>

using namespace lindric;

// Records every launcher-entry update on the bus, as a dock does.
class Dock : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> updates;
public slots:
    void update(const QDBusMessage &message) { updates << message; }
};

class DockBadgeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::PrivateSessionBus> m_bus;
    Dock m_dock;

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips the test functions too, so they can rely on a running bus.
        m_bus = std::make_unique<testing::PrivateSessionBus>();
        if (!m_bus->isRunning())
            QSKIP("no dbus-daemon");
        QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));
        QDBusConnection listener = m_bus->connect(QStringLiteral("dock"));
        // The empty service and path match any sender and any object, so the interface and signal
        // name alone select the updates.
        QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), &m_dock, SLOT(update(QDBusMessage))));
    }

    void countsReachTheDockOnlyWhenTheyChange()
    {
        QCOMPARE(DockBadge::applicationURI(), QStringLiteral("application://ostrel.desktop"));
        DockBadge::setCount(2);
        DockBadge::setCount(2);
        DockBadge::setCount(1);
        DockBadge::setCount(0);
        // Four calls give three updates, because the second setCount(2) changes nothing. This
        // check passes as soon as the third arrives, so the wait after it gives a surplus fourth
        // time to show up.
        QTRY_COMPARE(m_dock.updates.size(), 3);
        QTest::qWait(100);
        QCOMPARE(m_dock.updates.size(), 3);

        // The count sent and whether the badge is visible; zero is still sent, but hidden.
        const QList<std::pair<qint64, bool>> expected{{2, true}, {1, true}, {0, false}};
        for (int i = 0; i < 3; ++i) {
            const QList<QVariant> arguments = m_dock.updates[i].arguments();
            QCOMPARE(arguments.size(), 2);
            QCOMPARE(arguments[0].toString(), QStringLiteral("application://ostrel.desktop"));
            // A map inside a D-Bus message arrives still marshalled as a QDBusArgument and has to
            // be cast before it can be read.
            const QVariantMap properties = qdbus_cast<QVariantMap>(arguments[1]);
            // The exact type matters on the wire: a plain int would convert to the same number
            // below but be sent as 32 bits.
            QCOMPARE(properties.value(QStringLiteral("count")).metaType(), QMetaType::fromType<qlonglong>());
            QCOMPARE(properties.value(QStringLiteral("count")).toLongLong(), expected[i].first);
            QCOMPARE(properties.value(QStringLiteral("count-visible")).toBool(), expected[i].second);
        }
        QCOMPARE(DockBadge::count(), 0);
    }
};

QTEST_GUILESS_MAIN(DockBadgeTest)
#include "tst_dockbadge.moc"
