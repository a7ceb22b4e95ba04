#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace lindric {

// One Claude Code conversation, started outside the application, that can be
// brought in as an idea.
struct ClaudeConversation {
    QString id;            // Claude's session identifier (the transcript's file name)
    QString folder;        // the folder the conversation ran in
    QString title;         // the live session's name, the transcript's title, or the shortened prompt
    QString firstPrompt;   // the first real prompt, made one line
    QDateTime lastUsed;    // the newest history time stamp of the conversation
    bool isRunningElsewhere = false; // a live Claude process has registered the session

    bool operator==(const ClaudeConversation &) const = default;
};

size_t qHash(const ClaudeConversation &conversation, size_t seed = 0) noexcept;

// Reads Claude Code's own files under its home folder (~/.claude) to tell which
// conversations the user had recently and whether a live Claude process outside
// the application owns one. It only reads; a missing or malformed file or line
// counts as absent.
//
// Work runs one call at a time on the index's own worker thread; callers on the
// main thread co_await the tasks. Each call queues its work at once; its task only
// waits for the result. The title cache (and the parsed history) live on that
// worker and are touched nowhere else.
class ClaudeConversationIndex {
public:
    struct HistoryEntry {
        QString id;
        QString folder;
        QString firstPrompt;
        QDateTime lastUsed;
        bool operator==(const HistoryEntry &) const = default;
    };

    struct RunningSession {
        pid_t pid = 0;
        std::optional<QString> name;
        bool operator==(const RunningSession &) const = default;
    };

    explicit ClaudeConversationIndex(QString claudeHome);
    ~ClaudeConversationIndex();
    ClaudeConversationIndex(const ClaudeConversationIndex &) = delete;
    ClaudeConversationIndex &operator=(const ClaudeConversationIndex &) = delete;

    QString claudeHome() const { return m_claudeHome; }

    // Conversations used at or after since, newest first, at most limit, leaving
    // out those that ran in an excluded folder or below it.
    QCoro::Task<QList<ClaudeConversation>> recent(const QDateTime &since, int limit, const QStringList &excluding);
    // Whether a live Claude process has registered the session id.
    QCoro::Task<bool> isOpenElsewhere(const QString &id);
    // The history file folded by session, in no particular order.
    QCoro::Task<QList<HistoryEntry>> history();
    // Live Claude sessions by session identifier.
    QCoro::Task<QHash<QString, RunningSession>> runningSessions();
    // Transcript files by session identifier.
    QCoro::Task<QHash<QString, QString>> transcriptFiles();
    // The custom title at the end of a transcript, remembered while the
    // transcript keeps its size and modification time.
    QCoro::Task<std::optional<QString>> title(const QString &transcript);

    // The last whole lines of a file of the given size within its last 1 MiB.
    static std::optional<QByteArray> tail(const QString &file, qint64 size);
    // The text on one line: line breaks of every kind become single spaces.
    static QString oneLine(const QString &text);
    // A title made from a one-line prompt: at most maximum characters, cut ones
    // ending in "…"; "Untitled conversation" for an empty prompt or a command.
    static QString shortened(const QString &text, int maximum);
    // Whether the transcript lies in Claude's project folder for the working folder.
    static bool isFiled(const QString &transcript, const QString &folder);
    // Whether the process id belongs to a live Claude process.
    static bool isClaude(pid_t pid);

    static constexpr int titleLength = 60;

private:
    struct Worker;

    template <typename Work>
    auto onWorker(Work work) -> QCoro::Task<decltype(work())>;

    QString m_claudeHome;
    std::unique_ptr<Worker> m_worker;
    QThreadPool m_pool; // last: destroyed (and drained) before the worker state
};

} // namespace lindric
