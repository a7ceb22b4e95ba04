#pragma once
// A sheet's own terminal on a card: the terminal's view in a TerminalHost,
// inset by a margin, on the terminal's background colour filling a rounded
// shape that also clips the view's corners. Used by the agent setup sheet and the Claude trust sheet.
//
// Main thread. Borrows the terminal, which its sheet owns and outlives it by
// stopping it first; the host hands the view back when the card goes.

#include "LindricDesign/Tokens/Shapes.h"

#include <QWidget>

namespace lindric {

class AgentTerminal;
class TerminalHost;

class TerminalCard : public QWidget {
    Q_OBJECT
public:
    TerminalCard(AgentTerminal &terminal, RoundedShape shape, int margin, QWidget *parent = nullptr);

    TerminalHost *host() const { return m_host; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    AgentTerminal &m_terminal;
    RoundedShape m_shape;
    TerminalHost *m_host = nullptr;
};

} // namespace lindric
