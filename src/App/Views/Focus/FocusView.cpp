/*
 * Puts the terminal and an optional result pane in a splitter and keeps the pane's existence in
 * step with the library's flag. The constructor builds the terminal once and calls refresh()
 * directly; later changes come through m_next. refresh() acts only on a difference, so extra calls
 * do no harm.
 */
#include "App/Views/Focus/FocusView.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Focus/ResultPane.h"
#include "App/Views/Terminal/SessionTerminal.h"
#include "LindricDesign/Tokens/Metrics.h"

#include <QHBoxLayout>
#include <QSplitter>

namespace lindric {

FocusView::FocusView(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_terminal = new SessionTerminal(library, ideaID, m_split);
    m_terminal->setMinimumWidth(int(Metrics::focusTerminalWidth.min));
    m_terminal->setTakesFocus(true);
    m_split->addWidget(m_terminal);
    m_split->setStretchFactor(0, 1);
    row->addWidget(m_split);

    if (library)
        connect(library, &Library::isShowingResultChanged, this, [this] { m_next.request(); });
    refresh();
}

FocusView::~FocusView()
{
    // The pane's result view goes before the terminal's host hands its view back.
    delete m_pane;
}

void FocusView::refresh()
{
    const bool showing = m_library && m_library->isShowingResult();
    // The QPointer turns null when the pane is deleted, so it serves as the record of what is
    // shown.
    if (showing == bool(m_pane))
        return;
    if (!showing) {
        delete m_pane;
        return;
    }
    m_pane = new ResultPane(m_library, m_ideaID, m_split);
    m_pane->setMinimumWidth(int(Metrics::focusResultWidth.min));
    m_split->addWidget(m_pane);
    m_split->setStretchFactor(1, 1);
    // Each showing starts from these widths; an earlier drag of the handle isn't kept.
    m_split->setSizes({int(Metrics::focusTerminalWidth.ideal), int(Metrics::focusResultWidth.ideal)});
}

} // namespace lindric
