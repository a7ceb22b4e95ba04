/*
 * Stacks a header, the composer and the draft controls into one tile and paints the card behind
 * them. Whether an intro was given decides if the tile is alone, and that sets the edge, the
 * Cancel button and what Esc does. The parts do not call each other: Cancel and a press on the
 * header change the draft in Library, and the composer and the controls follow it from there.
 * Colours start from the terminal's background, which applyScheme turns into a scheme for the
 * whole tile.
 */
#include "App/Views/Composer/DraftTile.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "App/Model/Ideas/IdeaNamer.h"
#include "App/Model/Library/Library.h"
#include "App/Views/Composer/DraftControls.h"
#include "App/Views/Composer/SessionComposer.h"
#include "App/Views/Composer/TerminalColors.h"
#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace lindric {

DraftTile::DraftTile(Library *library, std::optional<QString> aloneIntro, QWidget *parent)
    : QWidget(parent), m_library(library), m_aloneIntro(std::move(aloneIntro))
{
    auto *stack = new QVBoxLayout(this);
    // Inside the edge, so the composer's background never covers it.
    const int edge = int(std::ceil(isAlone() ? Metrics::tileEdge : Metrics::tileEdgeStrong));
    // Rounded up to whole pixels, as layout margins are integers: an edge of 1.5 would reserve 2.
    stack->setContentsMargins(edge, edge, edge, edge);
    stack->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setFixedHeight(int(Metrics::tileHeaderHeight));
    // The header is a plain QWidget, so its mouse presses are caught by a filter and need no
    // subclass.
    m_header->installEventFilter(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(int(Spacing::m), 0, int(Spacing::s), 0);
    row->setSpacing(int(Spacing::s));
    row->addWidget(new StatusDot(Status::idle, Metrics::statusDot, true, m_header));
    auto *title = new ElidedLabel(m_header);
    title->setText(IdeaNamer::blankTitle());
    textStyle(title, TextStyle::bodyStrong);
    row->addWidget(title, 1);
    if (!isAlone()) {
        row->addSpacing(int(Spacing::s));
        m_cancel = new QToolButton(m_header);
        m_cancel->setAutoRaise(true);
        m_cancel->setText(tr("Cancel"));
        m_cancel->setAccessibleName(tr("Cancel"));
        m_cancel->setToolTip(tr("Cancel (Esc)"));
        m_cancel->setToolButtonStyle(Qt::ToolButtonIconOnly);
        connect(m_cancel, &QToolButton::clicked, this, [this] {
            if (m_library)
                m_library->setDraft(std::nullopt);
        });
        row->addWidget(m_cancel);
    }
    stack->addWidget(m_header);

    // Alone, Esc empties the text and keeps the draft; in the grid it drops the draft, as Cancel
    // does.
    m_composer = new SessionComposer(library, isAlone() ? SessionComposer::Escape::clears
                                                        : SessionComposer::Escape::cancels,
                                     m_aloneIntro, this);
    stack->addWidget(m_composer, 1);
    m_controls = new DraftControls(library, this);
    stack->addWidget(m_controls);

    connect(&TerminalColors::shared(), &TerminalColors::changed, this, &DraftTile::applyScheme);
    connect(&Theme::shared(), &Theme::changed, this, &DraftTile::applyScheme);
    // Runs once the header is built, because it also gives the Cancel button its first icon.
    applyScheme();
}

void DraftTile::applyScheme()
{
    const bool dark = isDark(AgentTerminal::themeColors().background);
    Theme::setScheme(this, dark ? Theme::Scheme::dark : Theme::Scheme::light);
    // An icon keeps the colour it was drawn with, so it is made again, and after setScheme, so the
    // colour comes from the new scheme. The button is null when the tile is alone.
    if (m_cancel)
        m_cancel->setIcon(Symbols::icon(QStringLiteral("xmark"), Theme::color(this, SemanticColor::secondaryLabel)));
    update();
}

void DraftTile::raiseFocusRequest()
{
    if (!m_library || !m_library->draft())
        return;
    SessionDraft draft = *m_library->draft();
    // The value itself means nothing; SessionComposer takes the focus when it differs from the one
    // it saw last, so going from 3 to 4 is one request.
    ++draft.focusRequest;
    m_library->setDraft(draft);
}

bool DraftTile::eventFilter(QObject *watched, QEvent *event)
{
    // A click anywhere on the header but its Cancel button moves focus into the composer.
    if (watched == m_header && event->type() == QEvent::MouseButtonPress) {
        raiseFocusRequest();
        // The press ends here and is not passed on to the header or the tile.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DraftTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    // The colour is read at each paint, so update() is enough after a change of the terminal's
    // colours.
    painter.fillPath(Shapes::card().path(area), AgentTerminal::themeColors().background);
    // Alone: a hairline edge; in the grid: the accent edge of a selected tile.
    const double width = isAlone() ? Metrics::tileEdge : Metrics::tileEdgeStrong;
    const QColor edge = Theme::color(this, isAlone() ? SemanticColor::separator : SemanticColor::accent);
    painter.strokePath(Shapes::card().borderPath(area, width), QPen(edge, width));
}

} // namespace lindric
