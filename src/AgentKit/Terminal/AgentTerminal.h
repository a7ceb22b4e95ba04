#pragma once

// One agent program running in one terminal view. Hides which engine draws the
// view and runs the program; starts a LaunchPlan; lets its owner type text and
// keys into the program; reports the program's exit or failure to start, that
// output arrived, link clicks, and how the user's own typing changed the
// agent's prompt line. Lives on the main thread. Releasing it does not stop
// the program: owners call stop() first.

#include "AgentKit/Launcher/LaunchPlan.h"
#include "AgentKit/Terminal/PromptEdit.h"
#include "AgentKit/Terminal/TerminalBackend.h"
#include "AgentKit/Terminal/TerminalEngine.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace lindric {

class AgentTerminal {
public:
    enum class Key {
        returnKey,  // 13
        down,       // ESC [ B
    };
    static std::vector<uint8_t> bytes(Key key);

    explicit AgentTerminal(TerminalEngine engine);
    ~AgentTerminal();
    AgentTerminal(const AgentTerminal &) = delete;
    AgentTerminal &operator=(const AgentTerminal &) = delete;

    const TerminalEngine engine;

    std::function<void()> onSubmit;
    std::function<void()> onClear;
    bool hasUnsentInput = false;
    std::function<bool(const QUrl &)> onOpenLink;
    std::function<void(std::optional<int32_t>)> onExit;
    std::function<void(const QString &)> onFailure;
    bool isRunning = false;

    // Setting it also switches the engine's output reports.
    const std::function<void()> &onOutput() const { return m_onOutput; }
    void setOnOutput(std::function<void()> callback);

    TerminalBackend &backend() const { return *m_backend; }
    QWidget *view() const;
    QColor backgroundColor() const;
    std::optional<int32_t> processID() const;
    int pendingOutputBytes() const;

    void start(const LaunchPlan &plan);
    void submit(const QString &text);
    void type(const QString &text);
    void press(Key key);
    void stop();
    void edited(PromptEdit edit);

    // The colours views beside a terminal use to match it, for the current engine.
    struct ThemeColors {
        QColor background;
        QColor foreground;
    };
    static ThemeColors themeColors();

    // The engine's backend for a terminal (the VT engine registers its own).
    using BackendFactory = std::function<std::unique_ptr<TerminalBackend>()>;
    static void registerBackend(TerminalEngine engine, BackendFactory factory);

private:
    std::unique_ptr<TerminalBackend> m_backend;
    std::function<void()> m_onOutput;
};

} // namespace lindric
