#pragma once

#include "Platform/Terminal/TerminalView.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lindric {

class AgentTerminal;
class TerminalSession;

// What the VT engine's view reports about its program. Held weakly by the
// view (its owner keeps it alive); every call arrives on the main thread.
class TerminalProcessDelegate {
public:
    enum class BellStyle { none, sound, visual, soundAndVisual };

    virtual ~TerminalProcessDelegate() = default;
    virtual void processTerminated(std::optional<int32_t> exitCode) = 0;
    virtual void processFailedToStart(const QString &message) = 0;
    virtual void bell(BellStyle style) { (void)style; }
    // Title changes and the like: nothing by default.
    virtual void titleChanged(const QString &title) { (void)title; }
};

// The VT engine's terminal view: the shared terminal widget over a libvterm
// core, with its own program runner. It matches the desktop's appearance,
// passes the user's typing through keyboardData() (classified as prompt edits
// for its owner before it is written) and offers clicked links to the owner
// before its own handling.
class TerminalSurface : public TerminalView {
    Q_OBJECT
public:
    explicit TerminalSurface(const QRect &frame, QWidget *parent = nullptr);
    ~TerminalSurface() override;

    AgentTerminal *owner() const { return m_owner; }
    void setOwner(AgentTerminal *owner) { m_owner = owner; }

    TerminalProcessDelegate *processDelegate() const { return m_delegate; }
    void setProcessDelegate(TerminalProcessDelegate *delegate) { m_delegate = delegate; }
    TerminalProcessDelegate::BellStyle bellStyle() const { return m_bellStyle; }
    void setBellStyle(TerminalProcessDelegate::BellStyle style) { m_bellStyle = style; }

    // Starts a program in the view's pseudo-terminal. `execName` (a separate
    // program name) is not supported and must be empty. A failure reaches the
    // delegate on the main thread, after this returns.
    void startProcess(const QString &executable, const QStringList &args, const QStringList &environment,
                      const QString &execName, const QString &currentDirectory);
    // The running program's process id, or none.
    std::optional<int32_t> processId() const;
    void terminateProcess();

    // Bytes to the program through the view's input path, as they are.
    void send(const QByteArray &bytes);

    // Called on the main thread for every delivery of program output; empty: none.
    void setOutputHandler(std::function<void()> handler);

    // The colour values the view's palette takes: 16 bits a channel.
    struct Rgb16 {
        uint16_t red = 0, green = 0, blue = 0;
        bool operator==(const Rgb16 &) const = default;
    };

protected:
    // The user's typing and pastes on their way to the program.
    virtual void keyboardData(const QByteArray &bytes);
    // A clicked link; true when it was handled.
    virtual bool requestOpenLink(const QUrl &url);
    void changeEvent(QEvent *event) override;

private:
    struct Mailbox;
    TerminalSurface(std::shared_ptr<Mailbox> mailbox, const QRect &frame, QWidget *parent);
    void ringBell();

    void applyColors();
    static Rgb16 terminalColor(const QColor &color);
    static QColor fromTerminalColor(const Rgb16 &c);
    bool defaultLinkHandling(const QUrl &url);

    TerminalSession *m_session = nullptr;
    AgentTerminal *m_owner = nullptr;
    TerminalProcessDelegate *m_delegate = nullptr;
    TerminalProcessDelegate::BellStyle m_bellStyle = TerminalProcessDelegate::BellStyle::sound;
    std::shared_ptr<Mailbox> m_mailbox;
    std::function<void()> m_outputHandler;
    bool m_applying = false;
};

} // namespace lindric
