/*
 * Keeps the running state of one agent program and passes its owner's input to the backend that
 * serves its engine. Starts, text and keys go down to the backend; exits, failures and prompt
 * edits come back through programEnded(), programFailed() and edited(), which update the state
 * before they call the owner. A callback may release the terminal, so code that goes on after
 * setRunning() first checks a weak reference to m_alive.
 */
#include "AgentKit/Terminal/AgentTerminal.h"

#include "AgentKit/Terminal/GhosttyBackend.h"
#include "AgentKit/Terminal/GhosttyTheming.h"

#include <QApplication>
#include <QPalette>

#include <map>

namespace lindric {

namespace {
std::map<TerminalEngine, AgentTerminal::BackendFactory> &factories()
{
    // Built on first use, so a factory can be registered even during static initialisation.
    static std::map<TerminalEngine, AgentTerminal::BackendFactory> f;
    return f;
}

std::unique_ptr<TerminalBackend> makeBackend(TerminalEngine engine)
{
    if (auto it = factories().find(engine); it != factories().end() && it->second)
        return it->second();
    // The libghostty engine serves every engine that has not registered its own.
    return std::make_unique<GhosttyBackend>();
}

std::vector<uint8_t> utf8(const QString &text)
{
    const QByteArray b = text.toUtf8();
    return {b.begin(), b.end()};
}
} // namespace

void AgentTerminal::registerBackend(TerminalEngine engine, BackendFactory factory)
{
    factories()[engine] = std::move(factory);
}

std::vector<uint8_t> AgentTerminal::bytes(Key key)
{
    switch (key) {
    case Key::returnKey:
        return {13};
    case Key::down:
        return {27, '[', 'B'};
    }
    return {};
}

AgentTerminal::AgentTerminal(TerminalEngine engine)
    : engine(engine), m_backend(makeBackend(engine))
{
    m_backend->setOwner(this);
}

AgentTerminal::~AgentTerminal()
{
    // The backend is destroyed only after this body, so it must lose its owner first or it could
    // still call a half-destroyed terminal.
    m_backend->setOwner(nullptr);
}

void AgentTerminal::setOnOutput(std::function<void()> callback)
{
    m_onOutput = std::move(callback);
    // An empty callback switches the reports off.
    m_backend->setReportsOutput(bool(m_onOutput));
}

QWidget *AgentTerminal::view() const
{
    return m_backend->view();
}

QColor AgentTerminal::backgroundColor() const
{
    return m_backend->backgroundColor();
}

std::optional<int32_t> AgentTerminal::processID() const
{
    if (!m_running)
        return std::nullopt;
    return m_backend->processID();
}

int AgentTerminal::pendingOutputBytes() const
{
    return m_backend->pendingOutputBytes();
}

void AgentTerminal::start(const LaunchPlan &plan)
{
    if (m_running)
        return;
    hasUnsentInput = false;
    std::weak_ptr<int> alive = m_alive;
    // Set before the backend starts, so that a failure report finds the terminal running and can
    // switch it back.
    setRunning(true);
    if (alive.lock())
        m_backend->start(plan);
}

void AgentTerminal::submit(const QString &text)
{
    m_backend->send(utf8(text));
    m_backend->send({13});
}

void AgentTerminal::type(const QString &text)
{
    m_backend->send(utf8(text));
}

void AgentTerminal::press(Key key)
{
    m_backend->send(bytes(key));
}

void AgentTerminal::stop()
{
    if (!m_running)
        return;
    m_backend->stop();
}

void AgentTerminal::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    // Called through a copy, because the callback may destroy the terminal and with it the member
    // being run.
    if (auto notify = onRunningChanged)
        notify(running);
}

void AgentTerminal::programEnded(std::optional<int32_t> code)
{
    std::weak_ptr<int> alive = m_alive;
    setRunning(false);
    if (!alive.lock())
        return;
    if (auto notify = onExit)
        notify(code);
}

void AgentTerminal::programFailed(const QString &message)
{
    std::weak_ptr<int> alive = m_alive;
    setRunning(false);
    if (!alive.lock())
        return;
    if (auto notify = onFailure)
        notify(message);
}

void AgentTerminal::edited(PromptEdit edit)
{
    // Only a type edit leaves input unsent. The flag changes before the callbacks run, so an owner
    // reads the new value in them.
    hasUnsentInput = edit == PromptEdit::type;
    if (edit == PromptEdit::submit && onSubmit)
        onSubmit();
    else if (edit == PromptEdit::clear && onClear)
        onClear();
}

AgentTerminal::ThemeColors AgentTerminal::themeColors()
{
    if (TerminalEngines::current() == TerminalEngine::ghostty)
        return {GhosttyTheming::backgroundColor(), GhosttyTheming::foregroundColor()};
    const QPalette palette = QApplication::palette();
    return {palette.color(QPalette::Base), palette.color(QPalette::Text)};
}

} // namespace lindric
