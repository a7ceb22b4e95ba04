/*
 * Tests where Appearance takes dark mode, accent and reduced motion from: the application palette
 * alone, settings handed to applySetting(), and a Settings portal reached over D-Bus. For the last
 * one a private dbus-daemon is started and FakePortal answers on it, so the user's own session is
 * not involved. The slots share the application palette, and the later ones expect the white
 * window and the (0, 100, 200) highlight that the first ones leave behind.
 */
#include "Platform/Appearance/Appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace lindric;

// A stand-in for the desktop portal's Settings interface on a private bus.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values;  // "namespace key" -> value

public slots:
    // Exported under the interface named in Q_CLASSINFO, so the slot's name and parameters are the
    // D-Bus method and must stay as they are. Entries are found by namespace, a space and key, as
    // in "org.freedesktop.appearance color-scheme".
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(nameSpace + ' ' + key))));
    }
};

// Beginning and ending a structure makes the three doubles one D-Bus value of type (ddd) instead
// of three separate ones.
static QVariant accentValue(double r, double g, double b)
{
    QDBusArgument arg;
    arg.beginStructure();
    arg << r << g << b;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

class AppearanceTest : public QObject {
    Q_OBJECT
    QProcess bus;
    QString address;
    FakePortal portal;

    // Sends through the connection registered as "portal", so it works only after
    // readsAndFollowsThePortalOverDBus() has opened it. The value is wrapped in one variant here,
    // not in two as in the reply of Read().
    void emitChange(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings",
                                                         "SettingChanged");
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(QStringLiteral("portal")).send(signal);
    }

    static void setWindowColour(const QColor &window, const QColor &highlight)
    {
        // Starts from the current palette so that the other roles keep their colours.
        QPalette p = QGuiApplication::palette();
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::Highlight, highlight);
        QGuiApplication::setPalette(p);
    }

private slots:
    // Runs before the tests and replaces the desktop's palette, so the expected colours are the
    // same on every machine.
    void initTestCase()
    {
        setWindowColour(Qt::white, QColor(0, 100, 200));
    }

    void paletteDecidesWithoutAPortal()
    {
        Appearance a(Appearance::Portal::ignore);
        QVERIFY(!a.isDark());
        QCOMPARE(a.accentColor(), QColor(0, 100, 200));
        QVERIFY(!a.reduceMotion());

        QSignalSpy dark(&a, &Appearance::darkChanged);
        QSignalSpy accent(&a, &Appearance::accentColorChanged);
        setWindowColour(QColor(30, 30, 30), QColor(200, 50, 50));
        // The palette change may arrive through the event loop, which QTRY_COMPARE keeps running
        // while it waits. The accent comes with the same change, so it needs no wait of its own.
        QTRY_COMPARE(dark.count(), 1);
        QVERIFY(a.isDark());
        QCOMPARE(accent.count(), 1);
        QCOMPARE(a.accentColor(), QColor(200, 50, 50));
        setWindowColour(Qt::white, QColor(0, 100, 200));
        QTRY_VERIFY(!a.isDark());
    }

    void portalSettingsOverrideThePalette()
    {
        Appearance a(Appearance::Portal::ignore);
        QSignalSpy dark(&a, &Appearance::darkChanged);
        QSignalSpy motion(&a, &Appearance::reduceMotionChanged);
        const QString ns = "org.freedesktop.appearance";

        a.applySetting(ns, "color-scheme", 1u);
        QVERIFY(a.isDark());
        a.applySetting(ns, "color-scheme", 2u);
        QVERIFY(!a.isDark());
        a.applySetting(ns, "color-scheme", 0u);  // no preference: the (light) palette
        QVERIFY(!a.isDark());
        // Dark and then light make two changes. The third call falls back to a palette that is
        // light as well, so nothing changes and no signal is due.
        QCOMPARE(dark.count(), 2);

        a.applySetting(ns, "accent-color", QColor(Qt::green));
        QCOMPARE(a.accentColor(), QColor(Qt::green));
        a.applySetting(ns, "accent-color", QColor());  // unset: the palette again
        QCOMPARE(a.accentColor(), QColor(0, 100, 200));

        // This setting has the opposite sense: animations switched off mean reduced motion.
        a.applySetting("org.gnome.desktop.interface", "enable-animations", false);
        QVERIFY(a.reduceMotion());
        a.applySetting("org.gnome.desktop.interface", "enable-animations", true);
        QVERIFY(!a.reduceMotion());
        a.applySetting(ns, "reduced-motion", 1u);
        QVERIFY(a.reduceMotion());
        // On, off and on again through two different settings. The foreign namespace below must
        // then leave the scheme alone.
        QCOMPARE(motion.count(), 3);
        a.applySetting("org.other", "color-scheme", 1u);
        QVERIFY(!a.isDark());
    }

    void readsAndFollowsThePortalOverDBus()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Without forking the daemon stays the child of this QProcess, so cleanupTestCase() can
        // stop it. It prints its address on standard output, which is read below.
        bus.start(daemon, {"--session", "--nofork", "--print-address"});
        QVERIFY(bus.waitForReadyRead(10000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        // Has to happen before the process first opens the session bus, as Qt keeps that
        // connection once it is made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        QDBusConnection conn = QDBusConnection::connectToBus(address, "portal");
        QVERIFY(conn.isConnected());
        portal.values["org.freedesktop.appearance color-scheme"] = 1u;
        portal.values["org.freedesktop.appearance accent-color"] = accentValue(1.0, 0.5, 0.0);
        portal.values["org.freedesktop.appearance reduced-motion"] = 0u;
        // Contradicts the reduced-motion value of 0 above, so the test expects one of the two
        // sources to be enough.
        portal.values["org.gnome.desktop.interface enable-animations"] = false;
        QVERIFY(conn.registerObject("/org/freedesktop/portal/desktop", &portal,
                                    QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is registered, so whoever finds the service can
        // already call it.
        QVERIFY(conn.registerService("org.freedesktop.portal.Desktop"));

        Appearance a;
        QTRY_VERIFY(a.isDark());
        QTRY_COMPARE(a.accentColor(), QColor::fromRgbF(1.0f, 0.5f, 0.0f));
        QTRY_VERIFY(a.reduceMotion());

        // Created after the first values have arrived, so it counts just the change sent next.
        QSignalSpy dark(&a, &Appearance::darkChanged);
        emitChange("org.freedesktop.appearance", "color-scheme", 2u);
        QTRY_COMPARE(dark.count(), 1);
        QVERIFY(!a.isDark());
        emitChange("org.freedesktop.appearance", "accent-color", accentValue(2.0, 0.0, 0.0));
        QTRY_COMPARE(a.accentColor(), QColor(0, 100, 200));  // out of range: unset
    }

    void cleanupTestCase()
    {
        // The daemon is not running if the D-Bus test was skipped, and there is nothing to stop
        // then.
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }
};

QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"
