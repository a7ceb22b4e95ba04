/*
 * Connects a terminal session and its view to the owning AgentTerminal. The session's hooks call
 * the pipe, which turns user input, output, exits and start failures into events; onEvent queues
 * each one to the application's thread, where handle() passes it to the owner. Text from the owner
 * takes the other way, through send() straight to the session. Queued events hold a weak reference
 * to m_alive, so those that outlive the backend do nothing.
 */
#include "AgentKit/Terminal/GhosttyBackend.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "AgentKit/Terminal/GhosttyTheming.h"
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>

namespace lindric {

// --- ProcessPipe ---

void ProcessPipe::send(const Event &event) const
{
    if (onEvent)
        onEvent(event);
}

void ProcessPipe::start(const LaunchPlan &plan)
{
    if (!session)
        return;
    // The session forks at the size it last heard from the view (24 by 80 at first).
    auto started = session->start(plan.executable, plan.arguments, plan.environment, plan.directory);
    if (!started)
        failed(started.error().description());
}

void ProcessPipe::write(const QByteArray &data)
{
    if (session)
        session->write(data);
    // Only input that comes through the session's userInput hook is examined here. Text the owner
    // sends goes around the pipe, so it is not reported as an edit by the user. Input for which
    // promptEdit() returns nothing is written without an event.
    if (const auto edit = promptEdit(data))
        send({Event::Kind::prompt, *edit, std::nullopt, {}});
}

void ProcessPipe::resize(PtySize viewport)
{
    // A terminal's window size holds its pixel measures in 16-bit fields, so larger values would
    // wrap around.
    viewport.pixelWidth = std::clamp(viewport.pixelWidth, 0, 65535);
    viewport.pixelHeight = std::clamp(viewport.pixelHeight, 0, 65535);
    std::lock_guard lock(m_lock);
    m_size = viewport;
}

// Merges bursts of output into few events. If three chunks arrive before the owner has heard of
// the first, the first sends a report and the other two only set m_outputSinceReport;
// finishOutputReport() then asks for one more report, not two.
void ProcessPipe::outputReceived()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_reportsOutput)
            return;
        if (m_outputInFlight) {
            m_outputSinceReport = true;
            return;
        }
        m_outputInFlight = true;
    }
    // Sent after the lock is released, so that code reached through onEvent can take it.
    reportOutput();
}

void ProcessPipe::reportOutput()
{
    send({Event::Kind::output, PromptEdit::type, std::nullopt, {}});
}

bool ProcessPipe::finishOutputReport()
{
    std::lock_guard lock(m_lock);
    // With reports switched off in the meantime, the remembered output is dropped and nothing
    // stays in flight, so a later switch back on starts afresh.
    const bool more = m_outputSinceReport && m_reportsOutput;
    m_outputSinceReport = false;
    m_outputInFlight = more;
    return more;
}

void ProcessPipe::ended(std::optional<int> code)
{
    send({Event::Kind::exit, PromptEdit::type, code, {}});
}

// A failed start takes the same queued way as an exit, so the owner hears of it after its own call
// to start() has returned.
void ProcessPipe::failed(const QString &message)
{
    send({Event::Kind::failure, PromptEdit::type, std::nullopt, message});
}

PtySize ProcessPipe::size() const
{
    std::lock_guard lock(m_lock);
    return m_size;
}

bool ProcessPipe::reportsOutput() const
{
    std::lock_guard lock(m_lock);
    return m_reportsOutput;
}

void ProcessPipe::setReportsOutput(bool reports)
{
    std::lock_guard lock(m_lock);
    m_reportsOutput = reports;
}

bool ProcessPipe::outputInFlight() const
{
    std::lock_guard lock(m_lock);
    return m_outputInFlight;
}


// --- LinkHandler ---

bool LinkHandler::handle(const QString &link) const
{
    // Text without a scheme, such as "notes.txt", is refused before the owner is asked.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // The owner has the first say on every scheme. Only what it declines falls through to the
    // desktop, and then only web and mail links: an unclaimed "file:" link returns false.
    if (owner && owner->onOpenLink && owner->onOpenLink(url))
        return true;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        QDesktopServices::openUrl(url);
        return true;
    }
    return false;
}

// --- GhosttyBackend ---

GhosttyBackend::GhosttyBackend()
{
    m_session = std::make_unique<TerminalSession>([](int columns, int rows) {
        return std::make_unique<GhosttyCore>(columns, rows);
    });
    m_pipe.session = m_session.get();
    TerminalSession::Hooks hooks;
    ProcessPipe *pipe = &m_pipe;
    hooks.userInput = [pipe](const QByteArray &bytes) { pipe->write(bytes); };
    hooks.outputFed = [pipe](size_t) { pipe->outputReceived(); };
    hooks.resized = [pipe](PtySize size) { pipe->resize(size); };
    hooks.exited = [pipe](std::optional<int> code) { pipe->ended(code); };
    m_session->setHooks(std::move(hooks));

    m_surface = new TerminalView(m_session.get());
    m_surface->resize(480, 640);
    m_surface->setController(GhosttyTheming::controller());
    m_surface->onOpenLink = [this](const QUrl &url) { return m_links.handle(url.toString()); };

    // The check and handle() run in one queued call on the application's thread, the thread
    // terminals live on, so the backend cannot go away between them.
    std::weak_ptr<int> alive = m_alive;
    m_pipe.onEvent = [this, alive](const ProcessPipe::Event &event) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [this, alive, event] {
            if (alive.lock())
                handle(event);
        }, Qt::QueuedConnection);
    };
}

GhosttyBackend::~GhosttyBackend()
{
    // Events already queued find the reference expired and are skipped.
    m_alive.reset();
    // The session's hooks point at the pipe: detach them before it goes.
    m_session->setHooks({});
    // The view holds a plain pointer to the session, so it must go while the session still exists.
    // The pointer is null if a host has already destroyed the view, and deleting null does
    // nothing.
    delete m_surface.data();
}

void GhosttyBackend::setOwner(AgentTerminal *owner)
{
    m_owner = owner;
    m_links.owner = owner;
}

QWidget *GhosttyBackend::view() const
{
    return m_surface;
}

QColor GhosttyBackend::backgroundColor() const
{
    return GhosttyTheming::backgroundColor();
}

std::optional<int32_t> GhosttyBackend::processID() const
{
    const pid_t pid = m_session->processId();
    if (pid <= 0)
        return std::nullopt;
    return int32_t(pid);
}

int GhosttyBackend::pendingOutputBytes() const
{
    return int(m_session->pendingOutputBytes());
}

bool GhosttyBackend::reportsOutput() const
{
    return m_pipe.reportsOutput();
}

void GhosttyBackend::setReportsOutput(bool reports)
{
    m_pipe.setReportsOutput(reports);
}

void GhosttyBackend::start(const LaunchPlan &plan)
{
    m_pipe.start(plan);
}

void GhosttyBackend::send(const std::vector<uint8_t> &bytes)
{
    if (!m_session->isRunning())
        return;  // bytes before the first start (or after the end) are dropped
    m_session->write(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

// Only asks the session to end the program. The terminal counts as running until the exit event
// comes back through handle().
void GhosttyBackend::stop()
{
    if (m_session->isRunning())
        m_session->terminate();
}

void GhosttyBackend::handle(const ProcessPipe::Event &event)
{
    using Kind = ProcessPipe::Event::Kind;
    switch (event.kind) {
    case Kind::prompt:
        if (m_owner)
            m_owner->edited(event.edit);
        break;
    case Kind::exit:
        // The owner may release its terminal, and this backend with it, inside this call, so
        // nothing here touches a member afterwards.
        if (m_owner)
            m_owner->programEnded(event.code);
        break;
    case Kind::failure:
        if (m_owner)
            m_owner->programFailed(event.message);
        break;
    case Kind::output: {
        // The report stays in flight until the owner has heard it, so that
        // reports never pile up; the owner may release its terminal (and
        // this backend) while it listens.
        std::weak_ptr<int> alive = m_alive;
        if (m_owner)
            if (auto notify = m_owner->onOutput())
                notify();
        if (alive.lock() && m_pipe.finishOutputReport())
            m_pipe.reportOutput();
        break;
    }
    }
}

} // namespace lindric
