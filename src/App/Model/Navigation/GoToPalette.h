#pragma once
// What the go-to palette lists for a query, and in which order: every session,
// every open project, the reopenable closed ideas and the Claude conversations
// that can be brought in. Plain functions over values, computed afresh on
// every call (on the main thread, each keystroke and library change); nothing
// is cached.
//
// Text comparisons work on user-perceived characters of NFC, locale-free
// lower-cased text, so a hit never splits a character cluster and canonically
// equivalent spellings match.

// Records.h first: its hashing template must not see ClaudeConversation's qHash.
#include "LindricCore/Records.h"
#include "AgentKit/Claude/ClaudeConversationIndex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace lindric {

class Library;

struct GoToPalette {
    // One row: a session (an idea with the project holding it), a project, a
    // closed idea (with its project) or a conversation. The cases are declared
    // in kind-rank order, which breaks ties between equal scores.
    struct Item {
        // The rows share what they show, so that listing a thousand sessions
        // copies none: a session's idea lives in its project.
        struct Session {
            const Idea *idea;
            std::shared_ptr<const Project> project;
        };
        struct ProjectRow {
            std::shared_ptr<const Project> project;
        };
        struct Closed {
            std::shared_ptr<const ClosedIdea> closed;
            std::shared_ptr<const Project> project;
        };
        struct Conversation {
            ClaudeConversation conversation;
        };

        std::variant<Session, ProjectRow, Closed, Conversation> value;

        // 0 session, 1 project, 2 closed, 3 conversation.
        int kindRank() const { return int(value.index()); }
        // The row's identity: the idea's or project's UUID in upper case,
        // "closed-<UUID>" or "claude-<conversation id>".
        QString id() const;
        // The texts matched against the query (lower-cased, NFC).
        QString name() const;
        QString detail() const;
    };

    // What the palette lists from.
    struct Sources {
        std::vector<std::shared_ptr<const Project>> projects; // every project, the quick one included, in order
        std::vector<ClosedIdea> reopenable;   // newest closed first
        QSet<QUuid> waiting;                  // ideas whose session needs the user
        QList<ClaudeConversation> conversations;

        static Sources of(const Library &library, QList<ClaudeConversation> conversations);
    };

    // The rows for a query, in display order: by score and kind for a query,
    // the default order (waiting sessions, newest first, then projects, closed
    // ideas and conversations) for an empty or blank one.
    static std::vector<Item> matches(const Sources &sources, const QString &query);
    static std::vector<Item> matches(const Library &library, const QList<ClaudeConversation> &conversations,
                                     const QString &query);

    // The query as compared: trimmed of blanks (space separators and tabs,
    // not line breaks), lower-cased, NFC.
    static QString normalized(const QString &query);
    // 0 a word of the name starts with the query, 1 the name contains it,
    // 2 the detail contains it, 3 the query is a subsequence of the name;
    // nothing otherwise. `query` is normalized and not empty.
    static std::optional<int> score(const Item &item, const QString &query);

    // A folder below the home folder as "~/…", the home folder as "~".
    static QString shortFolder(const QString &path);
    static QString shortFolder(const QString &path, const QString &home);
};

} // namespace lindric
