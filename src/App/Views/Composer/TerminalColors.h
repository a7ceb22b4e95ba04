#pragma once
// Tells the views drawn on an agent terminal's colours (the composer and the
// draft tile) that AgentTerminal::themeColors() changed. The colours change
// when the desktop's appearance flips a terminal theme with a light and a dark
// half, when another terminal engine is chosen in the settings, and, for the
// VT engine, when the application palette it draws with changes.
//
// Main thread. One shared instance for the run, owned by the application; it
// watches the application palette, the desktop's appearance and the settings,
// and emits changed() only when AgentTerminal::themeColors() really differs
// from what it last reported. Views read the colours themselves, on every paint.

#include "AgentKit/Terminal/AgentTerminal.h"

#include <QObject>

namespace lindric {

class TerminalColors : public QObject {
    Q_OBJECT
public:
    // Needs a QApplication.
    static TerminalColors &shared();

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TerminalColors();
    void recheck();

    AgentTerminal::ThemeColors m_colors;
};

} // namespace lindric
