#pragma once
// The sheet in which the onboarding screen runs one install or sign-in command
// of a coding agent: a heading with the command line, the command live in a
// terminal of the sheet's own, and one button ("Close" while the command runs,
// "Done" once it has ended) that stops the command and closes the sheet.
//
// The command runs through the user's login shell in the home folder, with
// the application's tool folders on PATH, as an agent would. An npm install is
// first checked against npm's global folder: when the user cannot write there
// the install goes to ~/.npm-global (see NpmPrefixCheck) and a line under the
// command says so.
//
// A window-modal dialog made by the screen, which learns of its closing
// through QDialog::finished. It closes only by its button or by the window's
// close, which does the same; Esc never closes it. A focused terminal keeps Esc
// and Return for the program; Return presses the button only when the terminal
// does not have the keyboard. Main thread. Owns its AgentTerminal and stops it
// before letting it go, however the sheet goes away.

#include "App/Views/Onboarding/NpmPrefixCheck.h"
#include "App/Views/Onboarding/SetupCommand.h"

#include "AgentKit/Launcher/LaunchPlan.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;

namespace lindric {

class AgentTerminal;
class GlassButton;
class Library;
class TerminalHost;

class SetupTerminal : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // Its home folder is also where the command runs.
        NpmPrefixCheck::Options npm{};
    };

    SetupTerminal(Library *library, SetupCommand command, QWidget *parent = nullptr);
    SetupTerminal(Library *library, SetupCommand command, Options options, QWidget *parent = nullptr);
    ~SetupTerminal() override;

    const SetupCommand &command() const { return m_command; }
    // Whether the command's process has ended (any status).
    bool isFinished() const { return m_finished; }
    GlassButton *button() const { return m_button; }
    AgentTerminal &terminal() const { return *m_terminal; }
    TerminalHost *host() const { return m_host; }
    // The line under the command about npm's global folder; empty when none.
    QString note() const;
    // The plan the terminal was started with, once it was.
    const std::optional<LaunchPlan> &startedPlan() const { return m_plan; }

    // The texts of the line under the command.
    static QString redirectedText();
    static QString missingNpmText();

    // Esc does nothing: the sheet closes only by its button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString home() const;
    void begin();
    void checked(NpmPrefixCheck::Finding finding);
    void startTerminal(const QHash<QString, QString> &environment);
    void setFinished(bool finished);
    void press();
    void refreshColors();

    QPointer<Library> m_library;
    const SetupCommand m_command;
    const Options m_options;
    std::unique_ptr<AgentTerminal> m_terminal;
    NpmPrefixCheck *m_check = nullptr;
    bool m_begun = false;
    bool m_finished = false;
    bool m_closing = false;
    std::optional<LaunchPlan> m_plan;

    QLabel *m_title = nullptr;
    QLabel *m_commandLine = nullptr;
    QLabel *m_note = nullptr;
    QWidget *m_card = nullptr;
    TerminalHost *m_host = nullptr;
    GlassButton *m_button = nullptr;
};

} // namespace lindric
