#pragma once

// The libghostty engine: a TerminalView over a session whose core is
// libghostty's VT core, and a ProcessPipe that runs the program in a
// pseudo-terminal, feeds its output to the session and carries the user's
// typing back to the program.

#include "AgentKit/Terminal/PromptEdit.h"
#include "AgentKit/Terminal/TerminalBackend.h"
#include "Platform/Terminal/PtyProcess.h"
#include "Platform/Terminal/TerminalView.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lindric {

class TerminalSession;

// Runs the program for a GhosttyBackend. Its callbacks come from the
// emulation thread; its lock guards the size and the output flags and is
// never held while talking to the session or sending an event.
class ProcessPipe {
public:
    struct Event {
        enum class Kind { prompt, exit, failure, output };
        Kind kind;
        PromptEdit edit = PromptEdit::type;
        std::optional<int32_t> code;
        QString message;
    };

    std::function<void(const Event &)> onEvent;  // callable from any thread
    TerminalSession *session = nullptr;

    void start(const LaunchPlan &plan);
    void write(const QByteArray &data);     // the user's typing, from the session
    void resize(PtySize viewport);          // the session's new size
    void outputReceived();                  // output was fed to the session
    void ended(std::optional<int> code);
    void failed(const QString &message);

    PtySize size() const;
    bool reportsOutput() const;
    void setReportsOutput(bool reports);
    bool outputInFlight() const;
    // Sends an output report (one is in flight).
    void reportOutput();
    // The owner has heard the report in flight. True when output arrived
    // meanwhile: the report stays in flight then, and the caller sends
    // another; false: none is in flight any more.
    bool finishOutputReport();

private:
    void send(const Event &event) const;

    mutable std::mutex m_lock;
    PtySize m_size{80, 24, 0, 0};
    bool m_outputInFlight = false;
    bool m_outputSinceReport = false;
    bool m_reportsOutput = false;
};

// Decides what a clicked link does: the owner's onOpenLink first, then web
// and mail links open in the desktop's handler; anything else is declined.
class LinkHandler {
public:
    AgentTerminal *owner = nullptr;
    bool handle(const QString &link) const;
};

class GhosttyBackend final : public TerminalBackend {
public:
    GhosttyBackend();
    ~GhosttyBackend() override;

    AgentTerminal *owner() const override { return m_owner; }
    void setOwner(AgentTerminal *owner) override;
    QWidget *view() const override;
    QColor backgroundColor() const override;
    std::optional<int32_t> processID() const override;
    int pendingOutputBytes() const override;
    bool reportsOutput() const override;
    void setReportsOutput(bool reports) override;
    void start(const LaunchPlan &plan) override;
    void send(const std::vector<uint8_t> &bytes) override;
    void stop() override;

    TerminalSession *session() const { return m_session.get(); }
    TerminalView *surface() const { return m_surface; }
    ProcessPipe &pipe() { return m_pipe; }
    LinkHandler &links() { return m_links; }
    void handle(const ProcessPipe::Event &event);

private:
    AgentTerminal *m_owner = nullptr;
    std::unique_ptr<TerminalSession> m_session;
    QPointer<TerminalView> m_surface;
    ProcessPipe m_pipe;
    LinkHandler m_links;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace lindric
