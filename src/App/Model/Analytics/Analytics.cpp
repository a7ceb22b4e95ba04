/*
 * Turns usage events into JSON posts to the host named in the application's information.
 * appLaunched and activeToday decide from stored defaults whether an event is due and hand it to
 * capture, which shows it to the observer, applies the checks and posts it without waiting for an
 * answer. The stored installation ID doubles as the mark of an earlier launch, so appLaunched has
 * to run before any other event that could create the ID, or a first launch would go unreported.
 */
#include "App/Model/Analytics/Analytics.h"

#include "App/Model/Library/SettingsKey.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/UrlPaths.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Defaults/Defaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace lindric::Analytics {

namespace {
// Returned by reference, so setCaptureObserver assigns through the same function that capture
// reads. The local static is built on first use and needs no particular initialization order.
std::function<void(const Event &)> &observer()
{
    static std::function<void(const Event &)> o;
    return o;
}
} // namespace

QString Event::name() const
{
    // std::visit needs an overload for each case of the variant, so a new event without a name
    // here fails to compile.
    struct Names {
        QString operator()(const AppFirstOpen &) const { return QStringLiteral("app_first_open"); }
        QString operator()(const AppUpdated &) const { return QStringLiteral("app_updated"); }
        QString operator()(const AppActive &) const { return QStringLiteral("app_active"); }
        QString operator()(const SessionStarted &) const { return QStringLiteral("session_started"); }
        QString operator()(const SessionKept &) const { return QStringLiteral("session_kept"); }
        QString operator()(const CompareOpened &) const { return QStringLiteral("compare_opened"); }
        QString operator()(const UpdateFailed &) const { return QStringLiteral("update_failed"); }
    };
    return std::visit(Names{}, value);
}

QVariantMap Event::properties() const
{
    struct Properties {
        QVariantMap operator()(const AppFirstOpen &) const { return {}; }
        QVariantMap operator()(const AppUpdated &e) const { return {{QStringLiteral("from_version"), e.from}}; }
        QVariantMap operator()(const AppActive &e) const
        {
            QVariantMap map;
            // Walks every known kind, not just the installed ones, so an agent that is absent is
            // sent as false instead of being left out. A list holding only claude gives true under
            // its key and false under all the others.
            for (AgentKind kind : EnumCases<AgentKind>::all) {
                bool installed = std::find(e.agents.begin(), e.agents.end(), kind) != e.agents.end();
                map.insert(rawValue(kind) + QStringLiteral("_installed"), installed);
            }
            return map;
        }
        QVariantMap operator()(const SessionStarted &e) const
        {
            return {{QStringLiteral("agent"), rawValue(e.agent)},
                    {QStringLiteral("in_project"), e.inProject},
                    {QStringLiteral("with_task"), e.withTask}};
        }
        QVariantMap operator()(const SessionKept &e) const
        {
            return {{QStringLiteral("kind"), e.isRepo ? QStringLiteral("repo") : QStringLiteral("folder")}};
        }
        QVariantMap operator()(const CompareOpened &e) const { return {{QStringLiteral("sessions"), e.sessions}}; }
        QVariantMap operator()(const UpdateFailed &e) const { return {{QStringLiteral("error"), e.error}}; }
    };
    return std::visit(Properties{}, value);
}

namespace {

// These keys persist between launches. Renaming installIDKey would give existing installations a
// new ID and report them as first launches.
const QString installIDKey = QStringLiteral("analyticsInstallID");
const QString lastVersionKey = QStringLiteral("analyticsLastVersion");
const QString lastActiveDayKey = QStringLiteral("analyticsLastActiveDay");

std::function<QDateTime()> &clock()
{
    static std::function<QDateTime()> c;
    return c;
}

QDateTime now()
{
    // An injected clock may run in local time; converting here keeps the day boundary in UTC.
    // 01:00 at UTC+2 belongs to the day before.
    return clock() ? clock()().toUTC() : QDateTime::currentDateTimeUtc();
}

// Registered as true at start (SettingsKey::registerDefaults); changed in the settings window.
bool sharingAllowed()
{
    return Defaults::standard().boolean(SettingsKey::shareUsage);
}

std::optional<QUrl> endpoint()
{
    const QUrl host(AppInfo::string(QStringLiteral("AnalyticsHost")).value_or(QString()), QUrl::StrictMode);
    // A missing host, text without a host part, or another scheme than http and https yields no
    // endpoint, and capture then sends nothing.
    if (!host.isValid() || host.host().isEmpty() || (host.scheme() != u"http" && host.scheme() != u"https"))
        return std::nullopt;
    return appendingPath(host, QStringLiteral("i/v0/e/"));
}

// Makes the ID on first need and stores it, so later calls return the same one. Only capture calls
// this, after its checks, so no ID is written while sharing is off.
QString installID()
{
    Defaults &defaults = Defaults::standard();
    if (auto stored = defaults.string(installIDKey); stored && !stored->isEmpty())
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.setString(installIDKey, made);
    return made;
}

// The kernel's major and minor version ("6.1" of "6.1.0-18-amd64").
QString osVersion()
{
    const QStringList parts = QSysInfo::kernelVersion().split(u'.');
    // Keeps only the leading digits of a part: "18-amd64" gives "18" and "rc1" gives "0". A part
    // that isn't there is empty and also gives "0", so a bare "6" becomes "6.0".
    auto number = [](const QString &part) {
        qsizetype digits = 0;
        while (digits < part.size() && part.at(digits).isDigit())
            ++digits;
        return digits ? part.left(digits) : QStringLiteral("0");
    };
    return number(parts.value(0)) + u'.' + number(parts.value(1));
}

QNetworkAccessManager *network()
{
    // The application owns the manager and deletes it at its end; the QPointer then turns null, so
    // a later application object gets a new manager rather than a dangling one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

} // namespace

bool isAvailable()
{
    return AppInfo::string(QStringLiteral("AnalyticsKey")).has_value() && Bundle::isApplicationBundle(Bundle::mainPath());
}

void capture(const Event &event)
{
    if (observer())
        observer()(event);
    if (!isAvailable() || !sharingAllowed() || !QCoreApplication::instance())
        return;
    const auto url = endpoint();
    if (!url)
        return;

    // The common fields go in after the event's own, so they win if a key is ever used twice.
    QVariantMap properties = event.properties();
    properties.insert(QStringLiteral("$app_version"), AppInfo::version());
    properties.insert(QStringLiteral("$app_build"), AppInfo::build());
    properties.insert(QStringLiteral("$os"), QStringLiteral("Linux"));
    properties.insert(QStringLiteral("$os_version"), osVersion());
    properties.insert(QStringLiteral("arch"), QSysInfo::buildCpuArchitecture());
    properties.insert(QStringLiteral("$lib"), AppInfo::string(QStringLiteral("CFBundleIdentifier")).value_or(QString()));
    properties.insert(QStringLiteral("$process_person_profile"), false);

    // The key can be dereferenced because isAvailable has already found it.
    const QJsonObject body{
        {QStringLiteral("api_key"), *AppInfo::string(QStringLiteral("AnalyticsKey"))},
        {QStringLiteral("event"), event.name()},
        {QStringLiteral("distinct_id"), installID()},
        {QStringLiteral("timestamp"), now().toString(Qt::ISODate)},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)},
    };

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt aborts a transfer that stalls this long, and finished is still emitted, so the reply
    // below is released in that case too.
    request.setTransferTimeout(15'000);
    // Fire and forget: the answer is never read, only released.
    QNetworkReply *reply = network()->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void appLaunched()
{
    Defaults &defaults = Defaults::standard();
    const QString running = AppInfo::version();
    // With an ID stored, a last version of "1.0" and a running "1.1" report an update from "1.0";
    // an equal or absent last version reports nothing.
    if (!defaults.string(installIDKey).value_or(QString()).isEmpty()) {
        if (auto last = defaults.string(lastVersionKey); last && *last != running)
            capture(Event::appUpdated(*last));
    } else {
        capture(Event::appFirstOpen());
    }
    // Written only after the comparison above, and whether or not an event went out, so an update
    // is considered at one launch only.
    defaults.setString(lastVersionKey, running);
}

void activeToday(const std::vector<AgentKind> &agents)
{
    const QString today = now().date().toString(Qt::ISODate);
    // capture repeats these checks, but they are needed here first: otherwise the day would be
    // marked as used with nothing sent, and turning sharing on later that day would have no effect
    // until the next.
    if (!isAvailable() || !sharingAllowed())
        return;
    Defaults &defaults = Defaults::standard();
    if (defaults.string(lastActiveDayKey) == today)
        return;
    // Marked before sending, so a post that fails isn't tried again the same day.
    defaults.setString(lastActiveDayKey, today);
    capture(Event::appActive(agents));
}

void setClock(std::function<QDateTime()> now) { clock() = std::move(now); }

void setCaptureObserver(std::function<void(const Event &)> o) { observer() = std::move(o); }

} // namespace lindric::Analytics
