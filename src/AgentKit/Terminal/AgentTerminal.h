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

    // Whether the program runs: from start() until the engine reports its end
    // or its failure to start. onRunningChanged follows every change (before
    // onExit or onFailure).
    bool isRunning() const { return m_running; }
    std::function<void(bool running)> onRunningChanged;

    // For engines: the program ended (isRunning becomes false, then onExit),
    // or it could not start (isRunning false, then onFailure). Either may be
    // the last thing the terminal does: an owner may release it in a callback.
    void programEnded(std::optional<int32_t> code);
    void programFailed(const QString &message);

    // Setting it also switches the engine's output reports.
    const std::function<void()> &onOutput() const { return m_onOutput; }
    void setOnOutput(std::function<void()> callback);

    TerminalBackend &backend() const { return *m_backend; }
    // The terminal's view, borrowed: a host may put it in its own widgets.
    // Null once a host destroyed it; the engine deletes it otherwise.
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
    void setRunning(bool running);

    std::unique_ptr<TerminalBackend> m_backend;
    std::function<void()> m_onOutput;
    bool m_running = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace lindric
