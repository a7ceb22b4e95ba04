#pragma once
// One line of the onboarding screen's agent list: the agent's name, what the
// library knows of it (its version, "not signed in", "Not installed", or
// "Looking…" before the first detection ends) and what the user can do about
// it: nothing, the green "Ready", or a "Sign in" or "Install" button that asks
// the screen to run the agent's setup command.
//
// Main thread. Holds the Library in a QPointer and follows its agents,
// refreshing on the next turn after they change.

#include "App/Views/NextTurn.h"
#include "App/Views/Onboarding/SetupCommand.h"

#include "AgentKit/Detection/AgentDetector.h"
#include "LindricCore/Records.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace lindric {

class ElidedLabel;
class GlassButton;
class Library;

class AgentRow : public QWidget {
    Q_OBJECT
public:
    // What the row offers at its trailing end.
    enum class Action { none, ready, signIn, install };

    AgentRow(Library *library, AgentKind agent, QWidget *parent = nullptr);

    AgentKind agent() const { return m_agent; }
    QString subtitleText() const;
    Action shownAction() const { return m_action; }
    GlassButton *actionButton() const { return m_button; }

    // The row's texts and offer for a detection state and record.
    static QString subtitle(bool hasDetected, const std::optional<AgentInstall> &install);
    static Action action(bool hasDetected, const std::optional<AgentInstall> &install);
    // The version number in a version text: its first blank-separated piece
    // that starts with a number; empty when there is none.
    static QString versionNumber(const std::optional<QString> &version);
    // The command the row's button runs.
    static std::optional<SetupCommand> command(AgentKind agent, Action action);

signals:
    void runRequested(const lindric::SetupCommand &command);

private:
    void scheduleRefresh();
    void refresh();
    std::optional<AgentInstall> install() const;

    QPointer<Library> m_library;
    const AgentKind m_agent;
    Action m_action = Action::none;
    NextTurn m_next{this, [this] { refresh(); }};

    QLabel *m_name = nullptr;
    ElidedLabel *m_subtitle = nullptr;
    QWidget *m_ready = nullptr;
    QLabel *m_readyIcon = nullptr;
    QLabel *m_readyText = nullptr;
    GlassButton *m_button = nullptr;
};

} // namespace lindric
