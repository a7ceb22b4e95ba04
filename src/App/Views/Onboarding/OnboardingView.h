#pragma once
// The first-run screen of the main window, shown by the root view in place of
// the sidebar and main area while the library has no project: the
// application's name and promise, one row per coding agent saying whether it
// is installed and signed in (with a button that installs it or signs in to it
// in the agent setup sheet), and three ways in: the folder picker, a session
// without a project, and dropping folders onto the screen.
//
// Main thread. Takes the Library in its constructor and holds it in a
// QPointer; its rows follow the library's agents by themselves. Its one state
// is the setup command whose sheet is open; closing that sheet detects the
// agents again.

#include "App/Views/Onboarding/SetupCommand.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace lindric {

class AgentRow;
class Backdrop;
class GlassButton;
class Library;
class SetupTerminal;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(Library *library, QWidget *parent = nullptr);

    // The command whose setup sheet is open, if any.
    const std::optional<SetupCommand> &running() const { return m_running; }
    SetupTerminal *setupSheet() const { return m_sheet; }
    // Opens the setup sheet for a command (nothing while one is open).
    void run(const SetupCommand &command);

    QList<AgentRow *> rows() const { return m_rows; }
    GlassButton *openFolderButton() const { return m_openFolder; }
    GlassButton *quickSessionButton() const { return m_quick; }
    // The usage notice; null without analytics.
    QLabel *usageNotice() const { return m_usage; }

    static QString taglineText();
    static QString waysInText();
    static QString usageText();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void sheetClosed();
    void refreshColors();

    QPointer<Library> m_library;
    std::optional<SetupCommand> m_running;
    QPointer<SetupTerminal> m_sheet;

    Backdrop *m_backdrop = nullptr;
    QLabel *m_tagline = nullptr;
    QList<AgentRow *> m_rows;
    GlassButton *m_openFolder = nullptr;
    GlassButton *m_quick = nullptr;
    QLabel *m_usage = nullptr;
};

} // namespace lindric
