#pragma once
// The content of the settings window: the four settings of the user's
// Defaults that new sessions read (the default agent, Remote Control for new
// Claude sessions, starting agents without permission prompts, sharing
// anonymous usage counts). Each control writes its setting at once; there is no
// apply step, and every reader takes the current value when it needs it.
//
// Main thread. The shell owns the view inside its one settings window; it
// observes the Library's agent detection (for the " (not installed)" marks) and
// the Defaults (a value changed elsewhere shows at once).

#include <QPointer>
#include <QWidget>

#include "App/Views/NextTurn.h"
#include "LindricCore/Records.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace lindric {

class Library;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(Library &library, QWidget *parent = nullptr);

    // The controls, for tests and the window.
    QComboBox *defaultAgent() const { return m_defaultAgent; }
    QCheckBox *remoteControl() const { return m_remoteControl; }
    QCheckBox *skipPermissions() const { return m_skipPermissions; }
    // None without analytics.
    QCheckBox *shareUsage() const { return m_shareUsage; }
    // The sections shown, top to bottom.
    QList<QWidget *> sections() const { return m_sections; }

private:
    QWidget *section(QWidget *control, const QString &footer);
    bool isInstalled(AgentKind agent) const;
    void refresh();

    QPointer<Library> m_library;
    QComboBox *m_defaultAgent = nullptr;
    QCheckBox *m_remoteControl = nullptr;
    QCheckBox *m_skipPermissions = nullptr;
    QCheckBox *m_shareUsage = nullptr;
    QList<QWidget *> m_sections;
    NextTurn m_refresh{this, [this] { refresh(); }};
};

} // namespace lindric
