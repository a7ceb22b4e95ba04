#pragma once

// What an AgentTerminal needs of a terminal engine. The one polymorphic seam
// between an agent terminal and its engines (GhosttyBackend, VtTermBackend).
//
// Every engine reports to its owner on the main thread: the program's end
// (AgentTerminal::programEnded), a failure to start (programFailed),
// arriving output while reportsOutput is on
// (onOutput), each prompt edit the user makes by typing in the view (as
// AgentTerminal::edited does) and each link the user clicks (onOpenLink first).

#include "AgentKit/Launcher/LaunchPlan.h"

#include <QColor>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace lindric {

class AgentTerminal;

class TerminalBackend {
public:
    virtual ~TerminalBackend() = default;

    // The terminal to report to; never owned (an engine must not keep its terminal alive).
    virtual AgentTerminal *owner() const = 0;
    virtual void setOwner(AgentTerminal *owner) = 0;
    // The terminal's view, one object for the engine's whole life, borrowed:
    // null once a host destroyed it; the engine deletes it otherwise.
    virtual QWidget *view() const = 0;
    // The colour behind the terminal, in the current appearance.
    virtual QColor backgroundColor() const = 0;
    // The running program's process id, or none.
    virtual std::optional<int32_t> processID() const = 0;
    // Program output that has arrived and is not yet shown.
    virtual int pendingOutputBytes() const = 0;
    // Whether arriving output is reported to the owner; false at first.
    virtual bool reportsOutput() const = 0;
    virtual void setReportsOutput(bool reports) = 0;
    // Starts the plan's program in the view's pseudo-terminal.
    virtual void start(const LaunchPlan &plan) = 0;
    // Writes bytes to the program as they are (never classified as prompt edits).
    virtual void send(const std::vector<uint8_t> &bytes) = 0;
    // Terminates the program.
    virtual void stop() = 0;
};

} // namespace lindric
