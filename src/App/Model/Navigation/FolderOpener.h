#pragma once
// Opens a folder as a project from a spoken or typed phrase: matches it against
// the folders that usually hold projects, else asks an installed Claude Code or
// Codex to find the folder by description, then opens it through the Library
// and removes itself. The folder opener card is its only view.
//
// Lives on the main thread. At most one exists: the Library makes it in
// openByVoice() (with `new`, parented to itself) and holds it in folderOpener.
// Once it has opened a folder or been cancelled it clears folderOpener and
// deletes itself on the next event-loop turn. It holds the Library weakly.
//
// The microphone is on exactly while phase() is listening: every way out of
// listening (a report that submits, stopListening(), the end of an agent
// lookup, opening, cancel() and destruction) releases it first.
//
// Signals: textChanged, phaseChanged, problemChanged, each only on a real change.

#include "App/Model/Navigation/SpeechListener.h"

#include "AgentKit/Detection/AgentDetector.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace lindric {

class Library;

class FolderOpener : public QObject {
    Q_OBJECT
public:
    // Neither listening nor asking (typing), listening, or asking the named agent.
    struct Phase {
        enum class Kind { typing, listening, asking };
        Kind kind = Kind::typing;
        QString agent{}; // the agent's display name, only while asking

        static Phase typing() { return {}; }
        static Phase listening() { return {Kind::listening, {}}; }
        static Phase asking(const QString &agent) { return {Kind::asking, agent}; }
        bool operator==(const Phase &) const = default;
    };

    // What a test may replace; every default is the real thing.
    struct Options {
        // How long after the last partial report the phrase is submitted.
        std::chrono::milliseconds silence{1500};
        // The listener; empty: the microphone's, with the folder filler words.
        std::function<std::unique_ptr<SpeechListener>()> makeListener{};
        // The agent asked when no folder matches; empty: Library::folderFindingAgent().
        std::function<std::optional<AgentInstall>()> agent{};
        // The lookup; empty: FolderFinder::find.
        std::function<QCoro::Task<std::optional<QString>>(QString phrase, AgentInstall agent)> find{};
        // Opening a folder as a project and showing it; empty: Library::open.
        std::function<QCoro::Task<>(QString folder)> openFolder{};
        // The user's home folder; empty: QDir::homePath().
        QString home{};
    };

    explicit FolderOpener(Library *library, QObject *parent = nullptr);
    FolderOpener(Library *library, Options options, QObject *parent = nullptr);
    ~FolderOpener() override;

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    const Phase &phase() const { return m_phase; }
    const std::optional<QString> &problem() const { return m_problem; }
    // Whether the microphone is on.
    bool isListening() const;

    // Starts listening (again); while listening it leaves the recognition alone.
    QCoro::Task<> listen();
    // Stops listening; listening becomes typing, asking stays.
    void stopListening();
    // Opens the folder the phrase names, asks an agent, or sets problem.
    void submit();
    // Stops everything and removes the opener from the Library.
    void cancel();

    // The sentences it shows.
    static QString cannotHearSentence();
    static QString unavailableSentence();
    static QString noFolderSentence();
    static QString agentFoundNothingSentence(const QString &agent);

signals:
    void textChanged();
    void phaseChanged();
    void problemChanged();

private:
    void setPhase(Phase phase);
    void setProblem(std::optional<QString> problem);
    void heard(const QString &text, bool isFinal);
    const QStringList &candidates();
    QCoro::Task<> ask(QString phrase, AgentInstall agent);
    QCoro::Task<> open(QString folder);
    void removeFromLibrary();

    QString m_text;
    Phase m_phase;
    std::optional<QString> m_problem;
    QPointer<Library> m_library;
    Options m_options;
    std::unique_ptr<SpeechListener> m_listener;
    QTimer *m_silence = nullptr;
    bool m_isAsking = false;
    int m_askGeneration = 0; // raised by cancel(): a lookup of an older generation is dropped
    std::optional<QStringList> m_candidates;
};

} // namespace lindric
