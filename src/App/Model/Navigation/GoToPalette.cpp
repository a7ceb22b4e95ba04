#include "App/Model/Navigation/GoToPalette.h"

#include "App/Model/Library/Library.h"

#include <QDir>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <numeric>

namespace lindric {

namespace {

// Text below U+0300 holds no combining mark and no character that composes:
// it is already NFC, and (CR LF aside) every code unit is a cluster of its own.
bool isSimple(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x300 || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            return false;
    }
    return true;
}

QString comparable(const QString &text)
{
    // Below U+0300 (but for İ, which lower-cases to two characters) each
    // character lower-cases to one and the text stays NFC: map it directly.
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    if (isSimple(text) && !text.contains(QChar(0x130))) {
        QString lower;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            const char16_t l = c < 0x80 ? ((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c)
                                        : char16_t(QChar::toLower(char32_t(c)));
            if (l != c && lower.isNull()) {
                lower = text;
                lower.detach();
            }
            if (!lower.isNull())
                lower[i] = QChar(l);
        }
        return lower.isNull() ? text : lower;
    }
    QString lower = text.toLower();
    return isSimple(lower) ? lower : lower.normalized(QString::NormalizationForm_C);
}

// Whether a part of a detail may hold the lower-cased query: in simple text a
// lower-case character comes only from itself or its capital, so a part
// with neither of the query's first character cannot hold it.
bool mayHold(const QString &part, const QString &query)
{
    const QChar first = query.front();
    if (first.unicode() >= 0x300 || !isSimple(part) || part.contains(QChar(0x130)))
        return true;
    return part.contains(first) || part.contains(first.toUpper());
}

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The cluster borders of a text, found once when first needed.
class Clusters {
public:
    explicit Clusters(const QString &text) : m_text(text), m_simple(isSimple(text)) {}

    bool isBorder(qsizetype at)
    {
        if (at <= 0 || at >= m_text.size() || m_simple)
            return true;
        if (!m_finder)
            m_finder.emplace(QTextBoundaryFinder::Grapheme, m_text);
        m_finder->setPosition(int(at));
        return m_finder->isAtBoundary();
    }

    // The clusters, as positions of their starts (and the text's end).
    const std::vector<qsizetype> &starts()
    {
        if (m_starts.empty() && m_simple) {
            m_starts.resize(size_t(m_text.size() + 1));
            std::iota(m_starts.begin(), m_starts.end(), qsizetype(0));
        } else if (m_starts.empty()) {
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
    bool m_simple;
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

// The name tests for simple text (below U+0300, no CR LF), where every code
// unit is a cluster.
bool simplePrefixesWord(QStringView name, QStringView query)
{
    for (QChar c : query)
        if (!c.isLetterOrNumber())
            return false; // a separator never lies within a word
    for (qsizetype at = name.indexOf(query); at >= 0; at = name.indexOf(query, at + 1))
        if (at == 0 || !name[at - 1].isLetterOrNumber())
            return true;
    return false;
}

bool simpleSubsequence(QStringView name, QStringView query)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < name.size() && at < query.size(); ++i)
        if (name[i] == query[at])
            ++at;
    return at == query.size();
}

// Whether `part`, as compared (lower-cased, NFC), holds the lower-case ASCII
// `query` as a run of whole clusters; nothing when only the full comparison
// can tell. Lower-casing and composing turn no character into ASCII but
// ASCII capitals, the Kelvin sign and the dotted capital I, so a part without
// the last two holds the query only where its ASCII does, ignoring case; such
// a hit between neighbours below U+0300 (no mark or joiner attached) is whole.
std::optional<bool> asciiContains(QStringView part, QStringView query)
{
    if (part.size() < query.size())
        return false;
    if (part.contains(QChar(0x212A)) || part.contains(QChar(0x130)))
        return std::nullopt;
    const auto lower = [](QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c; };
    const QChar first = query.front();
    const QChar capital = first >= u'a' && first <= u'z' ? QChar(first.unicode() - 32) : first;
    // The next place of each spelling of the first character, found by the
    // fast single-character search.
    qsizetype nextLower = part.indexOf(first);
    qsizetype nextCapital = capital != first ? part.indexOf(capital) : -1;
    while (nextLower >= 0 || nextCapital >= 0) {
        const qsizetype at = nextLower < 0 ? nextCapital
            : nextCapital < 0             ? nextLower
                                          : std::min(nextLower, nextCapital);
        if (at + query.size() > part.size())
            return false;
        bool same = true;
        for (qsizetype i = 1; i < query.size() && same; ++i)
            same = lower(part[at + i]) == query[i];
        if (same) {
            const bool plainBefore = at == 0 || part[at - 1].unicode() < 0x300;
            const bool plainAfter = at + query.size() == part.size() || part[at + query.size()].unicode() < 0x300;
            if (plainBefore && plainAfter)
                return true;
            return std::nullopt;
        }
        if (at == nextLower)
            nextLower = part.indexOf(first, at + 1);
        if (at == nextCapital)
            nextCapital = part.indexOf(capital, at + 1);
    }
    return false;
}

bool isAsciiQuery(QStringView query)
{
    for (QChar c : query)
        if (c.unicode() >= 0x80 || c == u'\r' || c == u'\n')
            return false;
    return true;
}

// Whether the detail contains the query. A detail is "<first> <second>"; a
// query without a space cannot span the joining space, so each part is
// searched alone and the joined text is made only when needed.
bool detailContains(const GoToPalette::Item &item, const QString &query)
{
    using Item = GoToPalette::Item;
    const QString *first = nullptr;
    const QString *second = nullptr;
    if (const auto *s = std::get_if<Item::Session>(&item.value)) {
        first = &s->project->name;
        second = &s->idea->task;
    } else if (const auto *c = std::get_if<Item::Closed>(&item.value)) {
        first = &c->project->name;
        second = &c->closed->idea.task;
    } else if (const auto *v = std::get_if<Item::Conversation>(&item.value)) {
        first = &v->conversation.folder;
        second = &v->conversation.firstPrompt;
    } else {
        return false;
    }
    if (isAsciiQuery(query)) {
        // A query with a space may span the joining space.
        const bool spaced = query.contains(u' ');
        const QString joined = spaced ? *first + u' ' + *second : QString();
        const std::array<const QString *, 2> parts{spaced ? &joined : first, spaced ? nullptr : second};
        bool certain = true;
        for (const QString *part : parts) {
            if (!part)
                continue;
            const std::optional<bool> found = asciiContains(*part, query);
            if (found.value_or(false))
                return true;
            certain = certain && found.has_value();
        }
        if (certain)
            return false;
    }
    if (query.contains(u' ')) {
        const QString detail = item.detail();
        Clusters clusters(detail);
        return containsClusters(clusters, query);
    }
    for (const QString *part : {first, second}) {
        // A quick search rules most parts out before they are lower-cased.
        if (!mayHold(*part, query))
            continue;
        const QString text = comparable(*part);
        Clusters clusters(text);
        if (containsClusters(clusters, query))
            return true;
    }
    return false;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QString GoToPalette::Item::id() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return uuidText(s.idea->id); }
        QString operator()(const ProjectRow &p) const { return uuidText(p.project->id); }
        QString operator()(const Closed &c) const { return "closed-" + uuidText(c.closed->idea.id); }
        QString operator()(const Conversation &c) const { return "claude-" + c.conversation.id; }
    };
    return std::visit(Visitor{}, value);
}

QString GoToPalette::Item::name() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return s.idea->title; }
        QString operator()(const ProjectRow &p) const { return p.project->name; }
        QString operator()(const Closed &c) const { return c.closed->idea.title; }
        QString operator()(const Conversation &c) const { return c.conversation.title; }
    };
    return comparable(std::visit(Visitor{}, value));
}

QString GoToPalette::Item::detail() const
{
    struct Visitor {
        QString operator()(const Session &s) const { return s.project->name + u' ' + s.idea->task; }
        QString operator()(const ProjectRow &) const { return {}; }
        QString operator()(const Closed &c) const { return c.project->name + u' ' + c.closed->idea.task; }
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
    sources.projects.reserve(library.projects().size());
    for (const Project &project : library.projects())
        sources.projects.push_back(std::make_shared<const Project>(project));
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
    // In simple text each code unit is a cluster: plain string operations do.
    const bool simple = isSimple(name) && isSimple(query);
    Clusters nameClusters(name);
    if (simple ? simplePrefixesWord(name, query) : prefixesWord(nameClusters, query))
        return 0;
    if (simple ? name.contains(query) : containsClusters(nameClusters, query))
        return 1;
    if (detailContains(item, query))
        return 2;
    if (simple ? simpleSubsequence(name, query) : isSubsequence(nameClusters, query))
        return 3;
    return std::nullopt;
}

std::vector<GoToPalette::Item> GoToPalette::matches(const Sources &sources, const QString &query)
{
    const std::vector<std::shared_ptr<const Project>> &projects = sources.projects;
    std::vector<Item> sessions;
    std::vector<Item> rest;
    size_t ideas = 0;
    for (const auto &project : projects)
        ideas += project->ideas.size();
    sessions.reserve(ideas);
    rest.reserve(projects.size() + sources.reopenable.size() + size_t(sources.conversations.size()));
    for (const auto &project : projects)
        for (const Idea &idea : project->ideas)
            sessions.push_back({Item::Session{&idea, project}});
    for (const auto &project : projects)
        if (project->kind != ProjectKind::quick)
            rest.push_back({Item::ProjectRow{project}});
    for (const ClosedIdea &closed : sources.reopenable) {
        const auto project = std::find_if(projects.begin(), projects.end(),
                                          [&](const auto &p) { return p->id == closed.projectID; });
        if (project != projects.end())
            rest.push_back({Item::Closed{std::make_shared<const ClosedIdea>(closed), *project}});
    }
    for (const ClaudeConversation &conversation : sources.conversations)
        rest.push_back({Item::Conversation{conversation}});

    const QString q = normalized(query);
    if (q.isEmpty()) {
        // Waiting first, then newest first; equal keys keep library order.
        struct Key {
            bool waits;
            qint64 created;
            size_t at;
        };
        std::vector<Key> keys;
        keys.reserve(sessions.size());
        for (size_t i = 0; i < sessions.size(); ++i) {
            const Idea &idea = *std::get<Item::Session>(sessions[i].value).idea;
            keys.push_back({sources.waiting.contains(idea.id), idea.createdAt.toMSecsSinceEpoch(), i});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.waits != b.waits)
                return a.waits;
            return a.created > b.created;
        });
        std::vector<Item> result;
        result.reserve(sessions.size() + rest.size());
        for (const Key &key : keys)
            result.push_back(std::move(sessions[key.at]));
        result.insert(result.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return result;
    }

    // (score, kind, position in sessions then rest); sorted stably, then moved once.
    struct Hit {
        int score;
        int kind;
        size_t at;
    };
    std::vector<Hit> hits;
    for (size_t i = 0; i < sessions.size() + rest.size(); ++i) {
        const Item &item = i < sessions.size() ? sessions[i] : rest[i - sessions.size()];
        if (const std::optional<int> s = score(item, q))
            hits.push_back({*s, item.kindRank(), i});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        if (a.score != b.score)
            return a.score < b.score;
        return a.kind < b.kind;
    });
    std::vector<Item> result;
    result.reserve(hits.size());
    for (const Hit &hit : hits)
        result.push_back(std::move(hit.at < sessions.size() ? sessions[hit.at] : rest[hit.at - sessions.size()]));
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
