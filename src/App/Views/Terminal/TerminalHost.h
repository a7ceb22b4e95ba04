#pragma once
// A place in a window that shows an AgentTerminal's one view. Several hosts of
// one terminal may exist at once (a grid tile and the focus layout): the host
// that was last shown in a visible window holds the view, re-parented, never
// copied, so the program, screen and history are untouched. A host that lost
// the view shows only its background until the view comes back.
//
// Main thread. The AgentTerminal owns its view; a host only borrows it. A host
// that goes away while holding the view hands it to a hidden parking widget
// that outlives every host, where the next host claims it, so the view never
// dies with a layout.
//
// Keyboard: setTakesFocus(true) gives the view the keyboard one turn later
// (when it rises), and a click into the view calls onFocus, so selection
// follows the keyboard. Focus that Qt moves by itself (a hidden or re-parented
// widget passes it on) never counts as a click.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace lindric {

class TerminalHost : public QWidget {
    Q_OBJECT
public:
    explicit TerminalHost(QWidget *parent = nullptr);
    ~TerminalHost() override;

    // The terminal's view (AgentTerminal::view()). Claimed at once when it is in
    // no visible window; otherwise when this host is next shown.
    void setTerminalView(QWidget *view);
    QWidget *terminalView() const { return m_view; }
    // Whether this host holds the view now.
    bool holdsView() const;

    // The view is to have the keyboard; a rise asks for it.
    void setTakesFocus(bool takesFocus);
    bool takesFocus() const { return m_takesFocus; }

    // Called when the user clicks into the held view.
    std::function<void()> onFocus;

    // Takes the view from wherever it is (another host, the parking widget).
    void claim();
    // Gives the view the keyboard one turn later, if this host still holds it,
    // still takes focus and is in a visible window.
    void focus();

    // The hidden widget that keeps views whose host went away.
    static QWidget *parking();

signals:
    // This host was shown in a visible window (after it claimed the view).
    void enteredWindow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_view;
    bool m_takesFocus = false;
};

} // namespace lindric
