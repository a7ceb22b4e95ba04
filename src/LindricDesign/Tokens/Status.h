#pragma once

#include "LindricCore/Records.h"
#include "LindricDesign/Tokens/Palette.h"

#include <QColor>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace lindric {

// The displayed state of a session; its cases and raw values are those of IdeaStatus.
enum class Status { working, needsYou, done, failed, idle };

template <> struct EnumCases<Status> {
    static constexpr std::array all{Status::working, Status::needsYou, Status::done, Status::failed,
                                    Status::idle};
};

QString rawValue(Status status);
inline QString id(Status status) { return rawValue(status); }
Status toStatus(IdeaStatus status);

// The status as the user reads it ("Working", "Needs you", ...), translatable.
QString word(Status status);
// The colour of the status's marks in a look.
QColor color(Status status, const Look &look);
// The colour's name, for captions ("secondaryLabel", "orange", ...).
QString colorName(Status status);

// The colour a project carries.
enum class ProjectHue { blue, indigo, purple, pink, teal, cyan, mint, brown };

template <> struct EnumCases<ProjectHue> {
    static constexpr std::array all{ProjectHue::blue, ProjectHue::indigo, ProjectHue::purple,
                                    ProjectHue::pink, ProjectHue::teal,   ProjectHue::cyan,
                                    ProjectHue::mint, ProjectHue::brown};
};

QString rawValue(ProjectHue hue);
inline QString id(ProjectHue hue) { return rawValue(hue); }
QColor color(ProjectHue hue, const Look &look);

namespace ProjectHues {
// The hue for the project about to be added when `existing` projects exist:
// the cases in turn, repeating after eight (taken on the low three bits, so
// any number, negative too, gives a hue).
ProjectHue forNewProject(int existing);
// The hue a stored text names, blue when it names none of the eight.
ProjectHue shown(const QString &stored);
// A hue is coded as its raw value, a single string.
QJsonValue encode(ProjectHue hue);
std::optional<ProjectHue> decode(const QJsonValue &value);
} // namespace ProjectHues

} // namespace lindric
