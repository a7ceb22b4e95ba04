/*
 * Passes files and addresses to other programs through the session bus or the desktop's URL
 * handler. reveal() sends one D-Bus call and returns; its fallback, opening the parent folder,
 * runs at once without a bus or later from the reply handler.
 */
#include "Platform/Desktop/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace lindric::Desktop {

namespace {

// Milliseconds, read when reveal() sends its call, so a change affects later calls only.
int g_revealTimeout = 3000;

void openParentFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

void setRevealTimeout(int milliseconds) { g_revealTimeout = milliseconds; }

void reveal(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // QUrl encodes spaces, "#", "?" and non-ASCII bytes, so the file manager
    // gets exactly this path back.
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())} << QString();
    // The watcher has no parent and deletes itself once finished, whether by reply, error or
    // time-out. The lambda copies the path because the caller's reference may be gone by then.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, g_revealTimeout));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openParentFolder(path);
        w->deleteLater();
    });
}

bool openWebAddress(const QUrl &url)
{
    // The host check also refuses addresses such as "https:page", which have a web scheme but name
    // no server.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace lindric::Desktop
