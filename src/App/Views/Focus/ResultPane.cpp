/*
 * Switches a stack between a waiting view and a result view, with the result bar in a band below.
 * A refresh follows the library's current session for the idea. Without a session or a result it
 * clears the result view and shows the waiting view; otherwise it hands on the idea's folder, the
 * result, its revision and the video link shared with the bar. Signals only request a refresh for
 * the next turn, while the constructor refreshes at once, so the pane starts out filled.
 */
#include "App/Views/Focus/ResultPane.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Focus/ResultBar.h"
#include "App/Views/Focus/WaitingView.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Theme.h"
#include "ResultKit/View/ResultView.h"

#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace lindric {

ResultPane::ResultPane(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID), m_video(std::make_shared<VideoLink>())
{
    // The content above, the bar in a band of its own along the bottom.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *content = new QWidget(this);
    m_content = new QStackedLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_waiting = new WaitingView(library, ideaID, content);
    m_result = new ResultView(content);
    m_content->addWidget(m_waiting);
    m_content->addWidget(m_result);
    column->addWidget(content, 1);

    m_bar = new ResultBar(library, ideaID, m_video, this);
    const int pad = int(Spacing::s);
    auto *band = new QHBoxLayout;
    band->setContentsMargins(pad, pad, pad, pad);
    band->addWidget(m_bar);
    column->addLayout(band);

    if (library)
        connect(library, &Library::sessionsChanged, this, [this] { m_next.request(); });
    refresh();
}

ResultPane::~ResultPane()
{
    // The result view goes first, pausing and letting go of its player.
    delete m_result;
    m_result = nullptr;
}

bool ResultPane::showsResult() const { return m_content->currentWidget() == m_result; }

void ResultPane::refresh()
{
    // Followed anew on each refresh, since the library may hold another session by now; following
    // the same one again changes nothing.
    m_session.follow(m_library ? m_library->session(m_ideaID) : nullptr);
    const std::optional<ResultTarget> result = m_session ? m_session->result() : std::nullopt;
    if (!result) {
        m_result->clear();
        m_content->setCurrentWidget(m_waiting);
        return;
    }
    // The library cannot be null here: a result comes only from a session the library has just
    // handed over.
    if (const auto idea = m_library->storedIdea(m_ideaID))
        m_result->setFolder(idea->copyPath);
    m_result->setResult(*result, m_session->revision(), m_video);
    m_content->setCurrentWidget(m_result);
}

void ResultPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(this, SemanticColor::windowBackground));
}

} // namespace lindric
