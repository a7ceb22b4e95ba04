/*
 * Hosts a borrowed terminal's view inside a margin and paints the terminal's background colour
 * behind it; the same rounded shape gives both the painted fill and the widget's mask.
 */
#include "App/Views/Onboarding/TerminalCard.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "App/Views/Terminal/TerminalHost.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

namespace lindric {

TerminalCard::TerminalCard(AgentTerminal &terminal, RoundedShape shape, int margin, QWidget *parent)
    : QWidget(parent), m_terminal(terminal), m_shape(shape)
{
    auto *inset = new QVBoxLayout(this);
    inset->setContentsMargins(margin, margin, margin, margin);
    m_host = new TerminalHost(this);
    m_host->onFocus = [] {};
    inset->addWidget(m_host);
    m_host->setTerminalView(terminal.view());
    // The terminal's colours follow the appearance.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void TerminalCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A mask clips child widgets too, which painting a rounded fill cannot do. It is fixed to one
    // size, so it is built again after a resize.
    setMask(QRegion(m_shape.path(QRectF(rect())).toFillPolygon().toPolygon()));
}

void TerminalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(m_shape.path(QRectF(rect())), m_terminal.backgroundColor());
}

} // namespace lindric
