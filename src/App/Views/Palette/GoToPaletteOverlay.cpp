/*
 * Lays a transparent layer over the parent widget, holds the palette centred on it, and turns a
 * press that reaches the layer into a request to the Library to close.
 */
#include "App/Views/Palette/GoToPaletteOverlay.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Palette/GoToPaletteView.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace lindric {

GoToPaletteOverlay::GoToPaletteOverlay(Library *library, QWidget *content)
    : QWidget(content), m_library(library), m_palette(new GoToPaletteView(library, this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    content->installEventFilter(this);
    // The palette resizes itself as its matches change, so it is watched as well as the content.
    m_palette->installEventFilter(this);
    place();
    raise();
    show();
    m_palette->queryField()->setFocus();
}

bool GoToPaletteOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parent() && event->type() == QEvent::Resize) || (watched == m_palette && event->type() == QEvent::Resize))
        place();
    return QWidget::eventFilter(watched, event);
}

void GoToPaletteOverlay::place()
{
    if (QWidget *content = parentWidget())
        setGeometry(content->rect());
    // A palette 600 wide in content 1000 wide starts at x = 200. The top is fixed, so a growing
    // list extends downwards.
    m_palette->move((width() - m_palette->width()) / 2, topOffset);
}

void GoToPaletteOverlay::mousePressEvent(QMouseEvent *event)
{
    // Clicks inside the palette never reach the overlay.
    event->accept();
    if (m_library)
        m_library->setShowingGoTo(false);
}

} // namespace lindric
