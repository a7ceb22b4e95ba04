#include "App/Model/Analytics/Analytics.h"

#include <algorithm>

namespace lindric::Analytics {

namespace {
std::function<void(const Event &)> &observer()
{
    static std::function<void(const Event &)> o;
    return o;
}
} // namespace

QString Event::name() const
{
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

// Sending arrives with the updates work; until then events are only observed.
bool isAvailable() { return false; }

void capture(const Event &event)
{
    if (observer())
        observer()(event);
}

void appLaunched() {}

void activeToday(const std::vector<AgentKind> &) {}

void setCaptureObserver(std::function<void(const Event &)> o) { observer() = std::move(o); }

} // namespace lindric::Analytics
