#pragma once
// The JSON form of the records, as the library file holds them: keys equal to
// the field names, absent optionals left out, UUIDs in upper case, dates as
// YYYY-MM-DDTHH:MM:SSZ. Reading is strict (see LibraryFile).

#include "LindricCore/DecodingError.h"
#include "LindricCore/Records.h"

#include <QJsonObject>
#include <QJsonValue>

#include <expected>

namespace lindric {

QJsonObject toJson(const Idea &idea);
QJsonObject toJson(const Project &project);
QJsonObject toJson(const ClosedIdea &closed);

// `path` names the value in failures, e.g. "projects[0].ideas[2]".
std::expected<Idea, DecodingError> ideaFromJson(const QJsonValue &value, const QString &path = {});
std::expected<Project, DecodingError> projectFromJson(const QJsonValue &value, const QString &path = {});
std::expected<ClosedIdea, DecodingError> closedIdeaFromJson(const QJsonValue &value, const QString &path = {});

// 36 upper-case characters; and the date form of the file (fraction dropped).
QString uuidText(const QUuid &id);
QString dateText(const QDateTime &date);

} // namespace lindric
