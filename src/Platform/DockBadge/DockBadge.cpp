/*
 * Keeps the current badge count and broadcasts changes to it as a D-Bus signal, which expects no
 * reply. The signal names the launcher by applicationURI(), so docks can match it to a desktop
 * file.
 */
#include "Platform/DockBadge/DockBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>

namespace lindric::DockBadge {

namespace {
int s_count = 0;
} // namespace

QString applicationURI()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    if (name.isEmpty())
        name = QStringLiteral("ostrel");
    return QStringLiteral("application://%1.desktop").arg(name);
}

int count()
{
    return s_count;
}

void setCount(int count)
{
    // Negative counts become 0 before the comparison, so -3 after 0 sends nothing.
    count = std::max(count, 0);
    if (count == s_count)
        return;
    s_count = count;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/ostrel"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    // The launcher protocol carries the count as a 64-bit integer; a plain int would go out as a
    // different D-Bus type.
    properties.insert(QStringLiteral("count"), QVariant::fromValue(qint64(count)));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    update << applicationURI() << properties;
    bus.send(update);
}

} // namespace lindric::DockBadge
