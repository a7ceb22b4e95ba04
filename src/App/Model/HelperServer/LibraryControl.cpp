// The helper's commands: requests read from their folder, answered one at a time.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::listenToRequests() {}

QCoro::Task<> Library::answer(ControlRequest)
{
    co_return;
}

std::optional<Idea> Library::idea(const QUuid &) const
{
    return std::nullopt;
}

QCoro::Task<Library::Reply> Library::run(ControlCommand, Idea, QString)
{
    co_return QString();
}

std::expected<Idea, ControlError> Library::session(const QString &, const Idea &) const
{
    return std::unexpected(ControlError{});
}

QCoro::Task<Library::Reply> Library::setRemoteControl(bool, Idea, Idea)
{
    co_return QString();
}

QCoro::Task<Library::Reply> Library::addProject(QString, QString)
{
    co_return QString();
}

QString Library::sessionsTable(const Idea &) const
{
    return {};
}

QString Library::projectsTable() const
{
    return {};
}

QString Library::status(const Idea &) const
{
    return {};
}

QString Library::format(const std::vector<QStringList> &, const QHash<int, QString> &)
{
    return {};
}

QCoro::Task<Library::Reply> Library::start(ControlCommand::NewSession, Idea, QString)
{
    co_return QString();
}

std::expected<std::optional<Project>, ControlError>
Library::destination(const ControlCommand::ProjectChoice &, const Idea &, const QString &) const
{
    return std::optional<Project>{};
}

QCoro::Task<std::expected<bool, ControlError>> Library::waitForCopy(Idea)
{
    co_return false;
}

QString Library::realPath(const QString &path)
{
    return path;
}

QString Library::absolutePath(const QString &path, const QString &)
{
    return path;
}

} // namespace lindric
