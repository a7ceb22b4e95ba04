#include "App/Model/Navigation/GoToPalette.h"

#include "App/Model/Library/Library.h"

#include <QDir>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace lindric {

namespace {

QString comparable(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The cluster borders of a text, found once when first needed.
class Clusters {
public:
    explicit Clusters(const QString &text) : m_text(text) {}

    bool isBorder(qsizetype at)
    {
        if (at <= 0 || at >= m_text.size())
            return true;
        if (!m_finder)
            m_finder.emplace(QTextBoundaryFinder::Grapheme, m_text);
        m_finder->setPosition(int(at));
        return m_finder->isAtBoundary();
    }

    // The clusters, as positions of their starts (and the text's end).
    const std::vector<qsizetype> &starts()
    {
        if (m_starts.empty()) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text);
            m_starts.push_back(0);
            for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
                m_starts.push_back(at);
            if (m_starts.back() != m_text.size())
                m_starts.push_back(m_text.size());
        }
        return m_starts;
    }

    const QString &text() const { return m_text; }

private:
    const QString &m_text;
    std::optional<QTextBoundaryFinder> m_finder;
    std::vector<qsizetype> m_starts;
};

// Whether `text` holds `query` as a run of whole clusters.
bool containsClusters(Clusters &text, const QString &query)
{
    for (qsizetype at = text.text().indexOf(query); at >= 0; at = text.text().indexOf(query, at + 1))
        if (text.isBorder(at) && text.isBorder(at + query.size()))
            return true;
    return false;
}

bool startsWord(QStringView cluster)
{
    if (cluster.isEmpty())
        return false;
    char32_t first = cluster[0].unicode();
    if (cluster.size() >= 2 && QChar::isHighSurrogate(first))
        first = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return QChar::isLetterOrNumber(first);
}

// Whether some word of the name (a run of clusters starting with a letter or
// number) begins with the query.
bool prefixesWord(Clusters &name, const QString &query)
{
    const std::vector<qsizetype> &starts = name.starts();
    bool inWord = false;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const QStringView cluster = QStringView(name.text()).mid(starts[i], starts[i + 1] - starts[i]);
        const bool wordy = startsWord(cluster);
        if (wordy && !inWord) {
            // The query must lie within this word and end on a cluster border.
            qsizetype wordEnd = starts[i + 1];
            for (size_t j = i + 1; j + 1 < starts.size(); ++j) {
                if (!startsWord(QStringView(name.text()).mid(starts[j], starts[j + 1] - starts[j])))
                    break;
                wordEnd = starts[j + 1];
            }
            const qsizetype end = starts[i] + query.size();
            if (end <= wordEnd && QStringView(name.text()).mid(starts[i]).startsWith(query)
                && std::binary_search(starts.begin(), starts.end(), end))
                return true;
        }
        inWord = wordy;
    }
    return false;
}

// Whether the query's clusters appear in the name in order.
bool isSubsequence(Clusters &name, const QString &query)
{
    Clusters wanted(query);
    const std::vector<qsizetype> &q = wanted.starts();
    const std::vector<qsizetype> &n = name.starts();
    size_t at = 0;
    for (size_t i = 0; i + 1 < n.size() && at + 1 < q.size(); ++i) {
        const QStringView cluster = QStringView(name.text()).mid(n[i], n[i + 1] - n[i]);
        if (cluster == QStringView(query).mid(q[at], q[at + 1] - q[at]))
            ++at;
    }
    return at + 1 >= q.size();
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QString GoToPalette::Item::id() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return uuidText(s.idea.id); }
        QString operator()(const ProjectRow &p) const { return uuidText(p.project->id); }
        QString operator()(const Closed &c) const { return "closed-" + uuidText(c.closed.idea.id); }
        QString operator()(const Conversation &c) const { return "claude-" + c.conversation.id; }
    };
    return std::visit(Visitor{}, value);
}

QString GoToPalette::Item::name() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return s.idea.title; }
        QString operator()(const ProjectRow &p) const { return p.project->name; }
        QString operator()(const Closed &c) const { return c.closed.idea.title; }
        QString operator()(const Conversation &c) const { return c.conversation.title; }
    };
    return comparable(std::visit(Visitor{}, value));
}

QString GoToPalette::Item::detail() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return s.project->name + u' ' + s.idea.task; }
        QString operator()(const ProjectRow &) const { return {}; }
        QString operator()(const Closed &c) const { return c.project->name + u' ' + c.closed.idea.task; }
        QString operator()(const Conversation &c) const
        {
            return c.conversation.folder + u' ' + c.conversation.firstPrompt;
        }
    };
    return comparable(std::visit(Visitor{}, value));
}

GoToPalette::Sources GoToPalette::Sources::of(const Library &library, QList<ClaudeConversation> conversations)
{
    Sources sources;
    sources.projects = library.projects();
    sources.reopenable = library.reopenable();
    for (const Idea &idea : library.waitingIdeas())
        sources.waiting.insert(idea.id);
    sources.conversations = std::move(conversations);
    return sources;
}

QString GoToPalette::normalized(const QString &query)
{
    qsizetype from = 0;
    qsizetype to = query.size();
    while (from < to && isBlank(query[from]))
        ++from;
    while (to > from && isBlank(query[to - 1]))
        --to;
    return comparable(query.mid(from, to - from));
}

std::optional<int> GoToPalette::score(const Item &item, const QString &query)
{
    const QString name = item.name();
    Clusters nameClusters(name);
    if (prefixesWord(nameClusters, query))
        return 0;
    if (containsClusters(nameClusters, query))
        return 1;
    const QString detail = item.detail();
    Clusters detailClusters(detail);
    if (containsClusters(detailClusters, query))
        return 2;
    if (isSubsequence(nameClusters, query))
        return 3;
    return std::nullopt;
}

std::vector<GoToPalette::Item> GoToPalette::matches(const Sources &sources, const QString &query)
{
    // One shared copy of each project for all of its rows.
    std::vector<std::shared_ptr<const Project>> projects;
    projects.reserve(sources.projects.size());
    for (const Project &project : sources.projects)
        projects.push_back(std::make_shared<const Project>(project));

    std::vector<Item> sessions;
    std::vector<Item> rest;
    for (const auto &project : projects)
        for (const Idea &idea : project->ideas)
            sessions.push_back({Item::Session{idea, project}});
    for (const auto &project : projects)
        if (project->kind != ProjectKind::quick)
            rest.push_back({Item::ProjectRow{project}});
    for (const ClosedIdea &closed : sources.reopenable) {
        const auto project = std::find_if(projects.begin(), projects.end(),
                                          [&](const auto &p) { return p->id == closed.projectID; });
        if (project != projects.end())
            rest.push_back({Item::Closed{closed, *project}});
    }
    for (const ClaudeConversation &conversation : sources.conversations)
        rest.push_back({Item::Conversation{conversation}});

    const QString q = normalized(query);
    if (q.isEmpty()) {
        std::stable_sort(sessions.begin(), sessions.end(), [&](const Item &a, const Item &b) {
            const Idea &x = std::get<Item::Session>(a.value).idea;
            const Idea &y = std::get<Item::Session>(b.value).idea;
            const bool xWaits = sources.waiting.contains(x.id);
            const bool yWaits = sources.waiting.contains(y.id);
            if (xWaits != yWaits)
                return xWaits;
            return x.createdAt > y.createdAt;
        });
        sessions.insert(sessions.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return sessions;
    }

    std::vector<std::pair<int, Item>> scored;
    auto keep = [&](Item &item) {
        if (const std::optional<int> s = score(item, q))
            scored.emplace_back(*s, std::move(item));
    };
    for (Item &item : sessions)
        keep(item);
    for (Item &item : rest)
        keep(item);
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.kindRank() < b.second.kindRank();
    });
    std::vector<Item> result;
    result.reserve(scored.size());
    for (auto &pair : scored)
        result.push_back(std::move(pair.second));
    return result;
}

std::vector<GoToPalette::Item> GoToPalette::matches(const Library &library,
                                                    const QList<ClaudeConversation> &conversations,
                                                    const QString &query)
{
    return matches(Sources::of(library, conversations), query);
}

QString GoToPalette::shortFolder(const QString &path)
{
    return shortFolder(path, QDir::homePath());
}

QString GoToPalette::shortFolder(const QString &path, const QString &home)
{
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace lindric
