/*
 * Maps session states and project hues to stored text, translated words, colours and colour names.
 * The mappings are switches without a default label, so a compiler that warns about unhandled
 * enumerators points at the ones to extend when a case is added; the return after a switch serves
 * values outside the enumeration. Colours are looked up in Palette for the look passed in, so
 * callers ask again when the look changes. A hue goes out through encode and comes back through
 * decode, which reports a bad value, or shown, which replaces it.
 */
#include "LindricDesign/Tokens/Status.h"

#include <QCoreApplication>

namespace lindric {

QString rawValue(Status status)
{
    switch (status) {
    case Status::working: return QStringLiteral("working");
    case Status::needsYou: return QStringLiteral("needsYou");
    case Status::done: return QStringLiteral("done");
    case Status::failed: return QStringLiteral("failed");
    case Status::idle: return QStringLiteral("idle");
    }
    return {};
}

// Converted case by case and not by a cast, so the two enumerations need not share their order or
// numeric values.
Status toStatus(IdeaStatus status)
{
    switch (status) {
    case IdeaStatus::working: return Status::working;
    case IdeaStatus::needsYou: return Status::needsYou;
    case IdeaStatus::done: return Status::done;
    case IdeaStatus::failed: return Status::failed;
    case IdeaStatus::idle: return Status::idle;
    }
    return Status::idle;
}

// The literals stay inside the translate calls because lupdate collects them from the source text.
QString word(Status status)
{
    switch (status) {
    case Status::working: return QCoreApplication::translate("Status", "Working");
    case Status::needsYou: return QCoreApplication::translate("Status", "Needs you");
    case Status::done: return QCoreApplication::translate("Status", "Done");
    case Status::failed: return QCoreApplication::translate("Status", "Failed");
    case Status::idle: return QCoreApplication::translate("Status", "Idle");
    }
    return {};
}

// working and idle use semantic label colours, which take the whole look; the other three are
// system colours and depend on look.dark alone.
QColor color(Status status, const Look &look)
{
    switch (status) {
    case Status::working: return Palette::semantic(SemanticColor::secondaryLabel, look);
    case Status::needsYou: return Palette::system(SystemColor::orange, look.dark);
    case Status::done: return Palette::system(SystemColor::green, look.dark);
    case Status::failed: return Palette::system(SystemColor::red, look.dark);
    case Status::idle: return Palette::semantic(SemanticColor::tertiaryLabel, look);
    }
    return {};
}

// Kept in step with color(Status) by hand: a colour changed there needs its name changed here.
QString colorName(Status status)
{
    switch (status) {
    case Status::working: return QStringLiteral("secondaryLabel");
    case Status::needsYou: return QStringLiteral("orange");
    case Status::done: return QStringLiteral("green");
    case Status::failed: return QStringLiteral("red");
    case Status::idle: return QStringLiteral("tertiaryLabel");
    }
    return {};
}

QString rawValue(ProjectHue hue)
{
    switch (hue) {
    case ProjectHue::blue: return QStringLiteral("blue");
    case ProjectHue::indigo: return QStringLiteral("indigo");
    case ProjectHue::purple: return QStringLiteral("purple");
    case ProjectHue::pink: return QStringLiteral("pink");
    case ProjectHue::teal: return QStringLiteral("teal");
    case ProjectHue::cyan: return QStringLiteral("cyan");
    case ProjectHue::mint: return QStringLiteral("mint");
    case ProjectHue::brown: return QStringLiteral("brown");
    }
    return {};
}

QColor color(ProjectHue hue, const Look &look)
{
    switch (hue) {
    case ProjectHue::blue: return Palette::system(SystemColor::blue, look.dark);
    case ProjectHue::indigo: return Palette::system(SystemColor::indigo, look.dark);
    case ProjectHue::purple: return Palette::system(SystemColor::purple, look.dark);
    case ProjectHue::pink: return Palette::system(SystemColor::pink, look.dark);
    case ProjectHue::teal: return Palette::system(SystemColor::teal, look.dark);
    case ProjectHue::cyan: return Palette::system(SystemColor::cyan, look.dark);
    case ProjectHue::mint: return Palette::system(SystemColor::mint, look.dark);
    case ProjectHue::brown: return Palette::system(SystemColor::brown, look.dark);
    }
    return {};
}

ProjectHue ProjectHues::forNewProject(int existing)
{
    // The mask works as a modulo because there are eight cases, a power of two: 9 & 7 is 1,
    // indigo, and -1 converts to all bits set, which gives 7, brown. A ninth hue would be out of
    // its reach.
    return allCases<ProjectHue>()[unsigned(existing) & 7u];
}

ProjectHue ProjectHues::shown(const QString &stored)
{
    return fromRaw<ProjectHue>(stored).value_or(ProjectHue::blue);
}

QJsonValue ProjectHues::encode(ProjectHue hue)
{
    return rawValue(hue);
}

std::optional<ProjectHue> ProjectHues::decode(const QJsonValue &value)
{
    // toString() would turn a number or null into an empty string, so other types are refused
    // first.
    if (!value.isString())
        return std::nullopt;
    return fromRaw<ProjectHue>(value.toString());
}

} // namespace lindric
