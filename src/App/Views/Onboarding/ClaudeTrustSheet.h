#pragma once
// The sheet that lets Claude Code trust the application's data folder once.
// Ideas in worktree copies live in the data folder; while Claude Code does not
// trust it, the Library holds their launches in its trust queue. The sheet
// runs `claude` itself in the data folder, in a terminal of its own, so the
// user answers Claude Code's question once for every copy. As soon as the
// folder is trusted (a poll of Claude Code's configuration file every 0.4 s, or
// `claude` ending with the folder trusted) every queued idea launches; `claude`
// ending untrusted, failing to start, "Ask in Each Session" or Esc let each
// session ask on its own instead.
//
// Showing it: the root view calls watch(library, window) once; from then on a
// new sheet opens, window-modal, each time the queue turns from empty to
// holding ideas, and closes itself when the queue is emptied (by the sheet or
// elsewhere). show() opens one at once. Nothing else dismisses it: the
// window's close is ignored, and Esc means "Ask in Each Session" wherever the
// keyboard is (the terminal takes every key, so its view is watched too).
//
// Main thread. Owns its AgentTerminal; however the sheet goes away, the
// terminal's exit callback is cleared and its `claude` stopped first.

#include "App/Views/NextTurn.h"

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <memory>

class QLabel;
class QTimer;

namespace lindric {

class AgentTerminal;
class GlassButton;
class Library;
class TerminalHost;

class ClaudeTrustSheet : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds pollInterval{400};
        QString configFile; // empty: ClaudeTrust::configFile()
    };

    ClaudeTrustSheet(Library *library, QWidget *window);
    ClaudeTrustSheet(Library *library, Options options, QWidget *window);
    ~ClaudeTrustSheet() override;

    // Opens a sheet on the window (its open one, if it has one) and returns it.
    static ClaudeTrustSheet *show(Library &library, QWidget *window);
    // Shows a sheet on the window whenever the library's trust queue holds
    // ideas, for as long as the window lives.
    static void watch(Library &library, QWidget *window);

    // Hands the choice to the library, which launches the queued ideas; once.
    void finish(bool askingPerSession);

    AgentTerminal &terminal() const { return *m_terminal; }
    TerminalHost *host() const { return m_host; }
    GlassButton *askButton() const { return m_ask; }

    static QString headingText();
    static QString detailText();

    // Esc wherever the keyboard is: "Ask in Each Session".
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void begin();
    void poll();
    bool isTrusted() const;
    void queueChanged();

    QPointer<Library> m_library;
    const Options m_options;
    std::unique_ptr<AgentTerminal> m_terminal;
    QTimer *m_poll = nullptr;
    bool m_begun = false;
    NextTurn m_next{this, [this] { queueChanged(); }};

    TerminalHost *m_host = nullptr;
    GlassButton *m_ask = nullptr;
};

} // namespace lindric
