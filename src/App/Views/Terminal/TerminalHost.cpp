#include "App/Views/Terminal/TerminalHost.h"

#include "LindricDesign/Components/FrameClock.h"
#include "Platform/Terminal/FramePacer.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QTimer>

namespace lindric {

namespace {

// Moves a view to a new parent without letting Qt pass its keyboard focus to
// some other widget on the way (often another tile's terminal).
void reparent(QWidget *view, QWidget *parent)
{
    if (view->hasFocus())
        view->clearFocus();
    view->setParent(parent);
}

// Hosted terminals draw on the frames of the clock that drives the tiles'
// lights, so a window with working tiles and streaming terminals repaints
// once a frame, not once for the lights and again for each terminal.
void shareFrameClock()
{
    static const bool shared = [] {
        FramePacer::shared().setTickSource([](bool run) {
            FramePacer *pacer = &FramePacer::shared();
            if (run)
                FrameClock::shared().add(pacer, [pacer] { pacer->tick(); });
            else
                FrameClock::shared().remove(pacer);
        });
        return true;
    }();
    (void)shared;
}

} // namespace

QWidget *TerminalHost::parking()
{
    // Never deleted: views may be parked until the process ends, and their
    // AgentTerminal deletes them when it goes.
    static QPointer<QWidget> widget;
    if (!widget) {
        widget = new QWidget;
        widget->setObjectName(QStringLiteral("terminalParking"));
        widget->setAttribute(Qt::WA_DontShowOnScreen);
    }
    return widget;
}

TerminalHost::TerminalHost(QWidget *parent) : QWidget(parent)
{
    shareFrameClock();
    setAttribute(Qt::WA_StyledBackground, false);
}

TerminalHost::~TerminalHost()
{
    if (!m_view)
        return;
    m_view->removeEventFilter(this);
    if (holdsView())
        reparent(m_view, parking());
}

void TerminalHost::setTerminalView(QWidget *view)
{
    if (m_view != view) {
        if (m_view)
            m_view->removeEventFilter(this);
        m_view = view;
        if (m_view)
            m_view->installEventFilter(this);
    }
    if (m_view && !(m_view->window() && m_view->window()->isVisible() && m_view->isVisibleTo(m_view->window())))
        claim();
}

bool TerminalHost::holdsView() const
{
    return m_view && m_view->parentWidget() == this;
}

void TerminalHost::setTakesFocus(bool takesFocus)
{
    const bool rose = takesFocus && !m_takesFocus;
    m_takesFocus = takesFocus;
    if (rose)
        focus();
}

void TerminalHost::claim()
{
    if (!m_view || holdsView())
        return;
    reparent(m_view, this);
    m_view->setGeometry(rect());
    m_view->show();
}

void TerminalHost::focus()
{
    QTimer::singleShot(0, this, [self = QPointer<TerminalHost>(this)] {
        if (!self || !self->m_takesFocus || !self->holdsView())
            return;
        QWidget *top = self->window();
        if (!top || !top->isVisible() || !self->isVisible())
            return;
        if (QApplication::focusWidget() != self->m_view)
            self->m_view->setFocus(Qt::OtherFocusReason);
    });
}

void TerminalHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || !window()->isVisible())
        return;
    claim();
    if (m_takesFocus)
        focus();
    emit enteredWindow();
}

void TerminalHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (holdsView())
        m_view->setGeometry(rect());
}

bool TerminalHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::FocusIn && holdsView()) {
        const auto *focusEvent = static_cast<QFocusEvent *>(event);
        if (focusEvent->reason() == Qt::MouseFocusReason && onFocus)
            onFocus();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace lindric
