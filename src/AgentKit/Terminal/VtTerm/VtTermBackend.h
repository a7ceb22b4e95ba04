#pragma once

#include "AgentKit/Terminal/TerminalBackend.h"
#include "AgentKit/Terminal/VtTerm/TerminalSurface.h"

#include <QColor>
#include <QPointer>

#include <memory>

namespace lindric {

// The VT engine: the agent runs in a TerminalSurface, the libvterm terminal
// view with its own program runner; the program's output goes straight from
// the runner into the view. The program lives as long as the view: a host
// that destroys the view ends it, and the owner hears of the end.
class VtTermBackend final : public TerminalBackend {
public:
    VtTermBackend();
    ~VtTermBackend() override;

    AgentTerminal *owner() const override { return m_owner; }
    void setOwner(AgentTerminal *owner) override;
    QWidget *view() const override;
    QColor backgroundColor() const override;
    std::optional<int32_t> processID() const override;
    int pendingOutputBytes() const override { return 0; }  // output shows as it arrives
    bool reportsOutput() const override { return m_reportsOutput; }
    void setReportsOutput(bool on) override;
    void start(const LaunchPlan &plan) override;
    void send(const std::vector<uint8_t> &bytes) override;
    void stop() override;

    TerminalSurface *surface() const { return m_surface; }

    // The system's text background colour.
    static QColor systemTextBackground();

private:
    class Relay;

    void surfaceDestroyed();

    AgentTerminal *m_owner = nullptr;
    // The view, borrowed by hosts: deleted here only if nobody else did.
    QPointer<TerminalSurface> m_surface;
    QMetaObject::Connection m_surfaceGone;
    bool m_reportsOutput = false;
    std::unique_ptr<Relay> m_relay;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace lindric
