/*
 * Turns a spoken or typed phrase into an opened project. listen() starts the recognition, whose
 * reports reach heard() through the event loop; a final report or a pause leads to submit(), which
 * tries the known folders first and falls back to ask(). Both routes end in open(), which
 * afterwards takes the opener out of the Library. The coroutines check a QPointer to the opener
 * after waiting, since it may be deleted meanwhile.
 */
#include "App/Model/Navigation/FolderOpener.h"

#include "App/Model/Library/Library.h"

#include "AgentKit/FolderFinder/FolderFinder.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/FolderMatcher.h"

#include <QDir>
#include <QTimer>

namespace lindric {

FolderOpener::FolderOpener(Library *library, QObject *parent) : FolderOpener(library, Options{}, parent) {}

FolderOpener::FolderOpener(Library *library, Options options, QObject *parent)
    : QObject(parent), m_library(library), m_options(std::move(options))
{
    // The other methods use the listener without a null check, so a supplied factory must return
    // one.
    m_listener = m_options.makeListener ? m_options.makeListener()
                                        : std::make_unique<SpeechListener>(FolderMatcher::fillerWords());
    m_silence = new QTimer(this);
    // One pause submits once, and heard() restarts the count at a partial report: with 1500 ms of
    // silence, partial reports at 0 and 1000 ms submit at 2500 ms.
    m_silence->setSingleShot(true);
    m_silence->setInterval(m_options.silence);
    connect(m_silence, &QTimer::timeout, this, &FolderOpener::submit);
}

FolderOpener::~FolderOpener()
{
    // No report may reach a deleted opener, and the microphone goes off with it.
    m_listener->cancel();
}

QString FolderOpener::cannotHearSentence()
{
    return tr("%1 can't hear you. Check that a microphone is connected and turned on in your system's sound settings.")
        .arg(AppInfo::appName());
}

QString FolderOpener::unavailableSentence()
{
    return tr("Speech recognition on this computer isn't available for your language. Type the folder's name instead.");
}

QString FolderOpener::noFolderSentence()
{
    return tr("No folder is called that. Try its exact name, or install Claude Code or Codex to ask by description.");
}

QString FolderOpener::agentFoundNothingSentence(const QString &agent)
{
    return tr("%1 couldn't tell which folder you mean. Try its name.").arg(agent);
}

void FolderOpener::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}

void FolderOpener::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void FolderOpener::setProblem(std::optional<QString> problem)
{
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    emit problemChanged();
}

bool FolderOpener::isListening() const
{
    return m_listener->isListening();
}

QCoro::Task<> FolderOpener::listen()
{
    QPointer self(this);
    setProblem(std::nullopt);
    // Already listening: the running recognition keeps the microphone.
    if (m_phase.kind == Phase::Kind::listening && m_listener->isListening())
        co_return;
    const bool allowed = co_await m_listener->requestAccess();
    if (!self)
        co_return;
    if (!allowed) {
        setProblem(cannotHearSentence());
        co_return;
    }
    // The recognizer is given the last path component, the part a user would say: "/home/me/notes"
    // contributes "notes".
    QStringList vocabulary;
    for (const QString &folder : candidates())
        vocabulary.append(QDir(folder).dirName());
    // Reports come from the recognizer's thread; each is queued to this
    // object. The destructor cancels the listener, after which none is sent,
    // and events queued to a deleted object are dropped.
    const auto started = m_listener->start(vocabulary, [this](const QString &text, bool isFinal) {
        QMetaObject::invokeMethod(this, [this, text, isFinal] { heard(text, isFinal); }, Qt::QueuedConnection);
    });
    if (!started) {
        m_listener->cancel();
        setProblem(unavailableSentence());
        co_return;
    }
    setPhase(Phase::listening());
}

void FolderOpener::heard(const QString &text, bool isFinal)
{
    // A report queued before listening ended can still arrive; dropping it keeps it from
    // overwriting the text or submitting a second time.
    if (m_phase.kind != Phase::Kind::listening)
        return;
    if (!text.isEmpty())
        setText(text);
    m_silence->stop();
    if (isFinal)
        submit();
    else
        m_silence->start();
}

void FolderOpener::stopListening()
{
    m_silence->stop();
    m_listener->stop();
    if (m_phase.kind == Phase::Kind::listening)
        setPhase(Phase::typing());
}

void FolderOpener::submit()
{
    // Comes before the checks, so the microphone is released even when the phrase is empty or a
    // lookup is running.
    stopListening();
    const QString phrase = m_text.trimmed();
    // The flag tells of a running lookup where the phase cannot: listen() may have changed asking
    // to listening meanwhile.
    if (!m_library || phrase.isEmpty() || m_isAsking)
        return;
    setProblem(std::nullopt);
    if (const std::optional<QString> folder = FolderMatcher::folder(phrase, candidates())) {
        open(*folder);
        return;
    }
    // A supplied function has the last word: when it returns no agent, the Library's choice is not
    // tried.
    const std::optional<AgentInstall> agent = m_options.agent ? m_options.agent() : m_library->folderFindingAgent();
    // ask() dereferences the path, so an agent without one must stop here.
    if (!agent || !agent->path || !FolderFinder::canAsk(agent->agent)) {
        setProblem(noFolderSentence());
        return;
    }
    setPhase(Phase::asking(displayName(agent->agent)));
    ask(phrase, *agent);
}

QCoro::Task<> FolderOpener::ask(QString phrase, AgentInstall agent)
{
    QPointer self(this);
    // The QPointer alone does not reveal a cancel, because deletion waits for the event loop. A
    // lookup begun at generation 0 finds 1 after cancel() and leaves without touching the state.
    const int generation = m_askGeneration;
    m_isAsking = true;
    std::optional<QString> folder;
    if (m_options.find) {
        folder = co_await m_options.find(phrase, agent);
    } else {
        folder = co_await FolderFinder::find(phrase, agent.agent, *agent.path);
    }
    if (!self || generation != m_askGeneration)
        co_return; // cancelled meanwhile: a late answer opens nothing
    m_isAsking = false;
    // The microphone may have been turned on while asking; the lookup's end
    // is a way out of listening too.
    stopListening();
    // stopListening() leaves an asking phase as it is, so the return to typing is made here.
    if (!folder) {
        setPhase(Phase::typing());
        setProblem(agentFoundNothingSentence(displayName(agent.agent)));
        co_return;
    }
    if (m_library)
        open(*folder);
}

QCoro::Task<> FolderOpener::open(QString folder)
{
    QPointer self(this);
    stopListening();
    QPointer<Library> library = m_library;
    if (!library)
        co_return;
    if (m_options.openFolder) {
        co_await m_options.openFolder(folder);
    } else {
        // The project it returns is not needed: showing it is part of the call.
        Project project = co_await library->open(folder, true);
        Q_UNUSED(project);
    }
    if (self)
        removeFromLibrary();
}

void FolderOpener::cancel()
{
    m_silence->stop();
    m_listener->cancel();
    ++m_askGeneration;
    m_isAsking = false;
    removeFromLibrary();
}

void FolderOpener::removeFromLibrary()
{
    // open() can get here after cancel() already has, and by then the Library may hold another
    // opener, which must stay.
    if (m_library && m_library->folderOpener() == this)
        m_library->setFolderOpener(nullptr);
    // Deferred because callers such as open() are still running on this object; asking again
    // before the deletion does no harm.
    deleteLater();
}

const QStringList &FolderOpener::candidates()
{
    // Built on first use and kept, so projects added to the Library later are not among the
    // candidates of this opener.
    if (!m_candidates) {
        QStringList paths;
        if (m_library)
            for (const Project &project : m_library->projects())
                paths.append(project.path);
        m_candidates = FolderMatcher::candidates(m_options.home.isEmpty() ? QDir::homePath() : m_options.home, paths);
    }
    return *m_candidates;
}

} // namespace lindric
