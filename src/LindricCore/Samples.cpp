/*
 * Builds the demonstration projects from literals and hands out const references to them. Each
 * accessor keeps its result in a function-local static, so later calls return the same object and
 * the references stay valid while the program runs. projects() copies the results of the three
 * other accessors into its own vector, so a copy carries the same ids as the object it came from.
 * Ids are random and differ from one run to the next.
 */
#include "LindricCore/Samples.h"

namespace lindric {

namespace {

const QDateTime &firstUse()
{
    // Shared by ideas and projects, so their createdAt and addedAt are all equal, whichever
    // accessor is called first.
    static const QDateTime moment = QDateTime::currentDateTimeUtc();
    return moment;
}

// The slug feeds both places: "dark-theme" gives the copy path "/tmp/dark-theme" and, when
// withBranch is set, the branch "idea/dark-theme". Without withBranch the branch is nullopt.
Idea sampleIdea(const char *title, const char *task, AgentKind agent, const char *slug, bool withBranch)
{
    const QString s = QString::fromUtf8(slug);
    return Idea{.id = QUuid::createUuid(),
                .title = QString::fromUtf8(title),
                .task = QString::fromUtf8(task),
                .agent = agent,
                .slug = s,
                .copyPath = QStringLiteral("/tmp/") + s,
                .branch = withBranch ? std::optional(QStringLiteral("idea/") + s) : std::nullopt,
                .createdAt = firstUse()};
}

Project sampleProject(const char *name, ProjectKind kind, const char *hue,
                      std::optional<QString> baseBranch, std::vector<Idea> ideas)
{
    const QString n = QString::fromUtf8(name);
    return Project{.id = QUuid::createUuid(),
                   .name = n,
                   .path = QStringLiteral("/Users/demo/LindricDemo/") + n,
                   .kind = kind,
                   .hue = QString::fromUtf8(hue),
                   .baseBranch = std::move(baseBranch),
                   .ideas = std::move(ideas),
                   .addedAt = firstUse()};
}

} // namespace

const Project &Samples::mealPlanner()
{
    static const Project project = sampleProject(
        "meal-planner", ProjectKind::website, "blue", QStringLiteral("main"),
        {sampleIdea("Punchier hero", "Make the hero say what the app does in one line.",
                    AgentKind::claude, "punchier-hero", true),
         sampleIdea("Pricing table", "Add a pricing table with three plans.", AgentKind::codex,
                    "pricing-table", true),
         sampleIdea("Dark theme", "Try a dark theme.", AgentKind::claude, "dark-theme", true)});
    return project;
}

const Project &Samples::tripVideo()
{
    // This project has no base branch, so its idea is made without a branch as well.
    static const Project project = sampleProject(
        "trip-video", ProjectKind::video, "indigo", std::nullopt,
        {sampleIdea("Faster cut", "Cut the intro to 20 seconds.", AgentKind::claude, "faster-cut", false)});
    return project;
}

const Project &Samples::deskOrganizer()
{
    static const Project project = sampleProject("desk-organizer", ProjectKind::model3D, "teal",
                                                 std::nullopt, {});
    return project;
}

const std::vector<Project> &Samples::projects()
{
    static const std::vector<Project> all{mealPlanner(), tripVideo(), deskOrganizer()};
    return all;
}

} // namespace lindric
