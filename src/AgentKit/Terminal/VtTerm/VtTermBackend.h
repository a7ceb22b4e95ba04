#pragma once

#include "AgentKit/Terminal/TerminalBackend.h"
#include "AgentKit/Terminal/VtTerm/TerminalSurface.h"

#include <QColor>

#include <memory>

namespace lindric {

// The VT engine: the agent runs in a TerminalSurface, the libvterm terminal
// view with its own program runner; the program's output goes straight from
// the runner into the view.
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

    TerminalSurface *surface() const { return m_surface.get(); }

    // The system's text background colour.
    static QColor systemTextBackground();

private:
    class Relay;

    AgentTerminal *m_owner = nullptr;
    std::unique_ptr<TerminalSurface> m_surface;
    bool m_reportsOutput = false;
    std::unique_ptr<Relay> m_relay;
};

} // namespace lindric
