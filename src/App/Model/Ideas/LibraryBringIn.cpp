// Bringing Claude conversations started elsewhere in as ideas.

#include "App/Model/Library/Library.h"

#include "LindricCore/TextOps.h"
#include "Workspace/Copies.h"

#include <QDir>
#include <QFileInfo>

namespace lindric {

namespace {

// Applied by the index query, before conversations that ideas already hold are taken out: if 100
// come back and 30 are known, 70 are offered.
constexpr int kOffered = 100;

} // namespace

// Asks the index for recent conversations, then drops those whose id an open or closed idea
// already holds. The rest keep the order the index gave them.
QCoro::Task<QList<ClaudeConversation>> Library::conversationsToBringIn()
{
    // Becomes null if the library is destroyed while the coroutine is suspended, so it is checked
    // after the wait before any member is touched.
    QPointer<Library> self(this);
    // The same cutoff at which remember() drops closed ideas.
    const QDateTime since = now().addSecs(-ClosedIdea::keptFor.count());
    auto asked = m_conversationIndex.recent(since, kOffered, QStringList{m_paths.root()});
    const QList<ClaudeConversation> recent = co_await asked;
    if (!self)
        co_return QList<ClaudeConversation>{};

    // Read after the wait: ideas may have been made or closed meanwhile.
    QSet<QString> known;
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (idea.sessionID)
                known.insert(*idea.sessionID);
    // A closed idea still holds its conversation and can be reopened, so offering it here would
    // lead to a second idea for it.
    for (const ClosedIdea &closed : m_closedIdeas)
        if (closed.idea.sessionID)
            known.insert(*closed.idea.sessionID);

    QList<ClaudeConversation> offered;
    for (const ClaudeConversation &conversation : recent)
        if (!known.contains(conversation.id))
            offered.append(conversation);
    co_return offered;
}

// Looks only at ideas in projects, not at closed ones. The result is a copy, so it stays usable
// when m_projects changes.
std::optional<Idea> Library::ideaHolding(const QString &conversationID) const
{
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (idea.sessionID == conversationID)
                return idea;
    return std::nullopt;
}

void Library::bringIn(const ClaudeConversation &conversation)
{
    if (const std::optional<Idea> holder = ideaHolding(conversation.id)) {
        go(*holder);
        return;
    }
    // A second pick of the same conversation while the first is still being
    // brought in would make a second idea for it.
    if (m_bringingIn.contains(conversation.id))
        return;
    if (!QFileInfo(conversation.folder).isDir()) {
        setNotice(tr("“%1”'s folder is gone from %2.").arg(conversation.title, conversation.folder));
        return;
    }
    // Marked before the task starts, so a second call already finds it; the UnderWay guard in
    // bringInNow() removes it again.
    m_bringingIn.insert(conversation.id);
    auto task = bringInNow(conversation);
}

// Takes the conversation by value because the coroutine outlives bringIn()'s reference. Each wait
// can let projects and ideas change, so what was checked before it is checked again afterwards.
QCoro::Task<> Library::bringInNow(ClaudeConversation conversation)
{
    QPointer<Library> self(this);
    // However the task ends, the conversation may be picked again.
    struct UnderWay {
        // The guard can be destroyed after the library, hence a QPointer here too.
        QPointer<Library> library;
        QString id;
        ~UnderWay()
        {
            if (library)
                library->m_bringingIn.remove(id);
        }
    } underWay{self, conversation.id};

    auto asked = m_conversationIndex.isOpenElsewhere(conversation.id);
    const bool openElsewhere = co_await asked;
    if (!self)
        co_return;
    if (openElsewhere) {
        setNotice(tr("“%1” is open in another terminal. Quit Claude there, then bring it in here.")
                      .arg(conversation.title));
        co_return;
    }

    // The root folder and folders above home count as home: no project may
    // hold them.
    const QString folder = Copies::canonical(conversation.folder);
    const QString home = Copies::canonical(QDir::homePath());
    std::optional<Project> project;
    // With home at /home/u, the folder /home matches because home starts with "/home/". The root
    // needs its own test: adding a slash gives "//", which would not match.
    if (folder == home || folder == QLatin1String("/") || home.startsWith(folder + QLatin1Char('/'))) {
        project = makeQuickProject();
    } else {
        for (const Project &open : openProjects()) {
            const QString root = Copies::canonical(open.path);
            // The added slash keeps /src/app2 out of a project at /src/app. The first match in the
            // list wins.
            if (folder == root || folder.startsWith(root + QLatin1Char('/'))) {
                project = open;
                break;
            }
        }
    }
    if (!project) {
        auto opening = open(conversation.folder, false);
        const Project opened = co_await opening;
        if (!self)
            co_return;
        project = opened;
    }
    // Looked up again: the project may have changed or gone while we waited.
    const auto found = std::find_if(m_projects.begin(), m_projects.end(),
                                    [&](const Project &p) { return p.id == project->id; });
    if (found == m_projects.end())
        co_return;
    project = *found;
    // bringIn() checked this before the waits. No wait follows from here on, so the answer still
    // holds when the idea is added.
    if (const std::optional<Idea> holder = ideaHolding(conversation.id)) {
        go(*holder);
        co_return;
    }
    // The new idea works in place, so it needs the project free of another occupant, as in
    // reopen().
    if (const std::optional<Idea> occupying = occupant(*project)) {
        setNotice(tr("Close “%1” first: it's working in %2, where “%3” has to carry on.")
                      .arg(occupying->title, project->name, conversation.title));
        co_return;
    }

    Idea idea;
    idea.id = QUuid::createUuid();
    idea.title = conversation.title;
    idea.task = QString();
    idea.agent = AgentKind::claude;
    idea.slug = slugified(conversation.title);
    // May lie below the project's own folder, such as /src/app/ui in a project at /src/app.
    idea.copyPath = conversation.folder;
    idea.sessionID = conversation.id;
    idea.inPlace = true;
    idea.createdAt = now();
    // The local project is a copy, so the idea is added to the stored one with the same id.
    changeProjects([&](std::vector<Project> &projects) {
        for (Project &p : projects) {
            if (p.id == project->id) {
                p.ideas.push_back(idea);
                break;
            }
        }
    });
    makeSession(idea);
    setScope(Scope::project(project->id));
    if (m_layout == Layout::compare)
        setLayout(Layout::grid);
    select(idea);
    scheduleSave();
    launch(idea.id, true);
}

} // namespace lindric
