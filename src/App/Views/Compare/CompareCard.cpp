/*
 * Draws one idea as a card and passes clicks on it back to the library. Changes in the library,
 * the theme or the followed session all ask m_next for a turn, and that turn runs refresh(), the
 * one place where labels, pages and buttons are filled in. refresh() picks either the result page
 * or the placeholder page of the stacked area, then recuts the area's mask. The card keeps just
 * the idea's id, so refresh, open and keep each look the idea up again and do nothing when it is
 * gone.
 */
#include "App/Views/Compare/CompareCard.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"
#include "ResultKit/View/ResultView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int kHeaderHeight = 40;
constexpr double kSymbolSize = 40;

// The card's header: a plain button whose whole rectangle takes the click; its
// labels only show.
class HeaderButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it must be defined; painting nothing lets
    // the card's own background show through.
    void paintEvent(QPaintEvent *) override {}
};

// A widget that paints one semantic colour over its whole rectangle.
class Filled : public QWidget {
public:
    Filled(SemanticColor color, QWidget *parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up at each paint rather than stored, so a repaint is enough to
        // follow a new theme.
        p.fillRect(rect(), Theme::color(this, m_color));
    }

private:
    SemanticColor m_color;
};

} // namespace

QString CompareCard::noResultText() { return tr("No result yet"); }

CompareCard::CompareCard(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new HeaderButton(this);
    header->setToolTip(tr("Open this idea"));
    header->setCursor(Qt::PointingHandCursor);
    header->setFixedHeight(kHeaderHeight);
    m_header = header;
    auto *line = new QHBoxLayout(header);
    line->setContentsMargins(int(Spacing::m), 0, int(Spacing::m), 0);
    line->setSpacing(int(Spacing::s));
    m_dot = new StatusDot(Status::idle, Metrics::statusDot, true, header);
    m_title = new QLabel(header);
    // QLabel guesses the format by default, so a title such as "<b>x</b>" would otherwise be
    // rendered as markup instead of shown as typed.
    m_title->setTextFormat(Qt::PlainText);
    textStyle(m_title, TextStyle::bodyStrong);
    // Ignored takes the title's text width out of the size hint, so a long title cannot widen the
    // card; the stretch of 1 below then gives the label whatever width is left.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_agent = new QLabel(header);
    m_agent->setTextFormat(Qt::PlainText);
    textStyle(m_agent, TextStyle::detail);
    line->addWidget(m_dot);
    line->addWidget(m_title, 1);
    line->addSpacing(int(Spacing::s));
    line->addWidget(m_agent);
    // Without this a press on a label would go to the label first; with it the button beneath gets
    // the press over its whole rectangle.
    for (QWidget *child : {static_cast<QWidget *>(m_dot), static_cast<QWidget *>(m_title),
                           static_cast<QWidget *>(m_agent)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(header, &QAbstractButton::clicked, this, &CompareCard::open);
    column->addWidget(header);

    m_area = new Filled(SemanticColor::textBackground, this);
    auto *stack = new QStackedLayout(m_area);
    stack->setContentsMargins(0, 0, 0, 0);
    m_result = new ResultView(m_area);
    m_unavailable = new QWidget(m_area);
    auto *empty = new QVBoxLayout(m_unavailable);
    empty->setSpacing(int(Spacing::s));
    m_unavailableIcon = new QLabel(m_unavailable);
    m_unavailableIcon->setAlignment(Qt::AlignHCenter);
    m_unavailableTitle = new QLabel(m_unavailable);
    m_unavailableTitle->setTextFormat(Qt::PlainText);
    m_unavailableTitle->setAlignment(Qt::AlignHCenter);
    textStyle(m_unavailableTitle, TextStyle::heading);
    m_unavailableText = new QLabel(noResultText(), m_unavailable);
    m_unavailableText->setTextFormat(Qt::PlainText);
    m_unavailableText->setAlignment(Qt::AlignHCenter);
    textStyle(m_unavailableText, TextStyle::detail);
    empty->addStretch(1);
    empty->addWidget(m_unavailableIcon);
    empty->addWidget(m_unavailableTitle);
    empty->addWidget(m_unavailableText);
    empty->addStretch(1);
    // The first widget added becomes the current page, so the placeholder is what shows when
    // refresh() returns early, for example without a library.
    stack->addWidget(m_unavailable);
    stack->addWidget(m_result);
    column->addWidget(m_area, 1);
    // The area can change size while the card does not, as when the keep row appears or goes, so
    // resizeEvent() alone would leave an outdated mask.
    m_area->installEventFilter(this);

    m_keepBox = new QWidget(this);
    auto *keepRow = new QHBoxLayout(m_keepBox);
    const int pad = int(Spacing::m);
    keepRow->setContentsMargins(pad, pad, pad, pad);
    m_keep = new GlassButton(tr("Keep this one"), GlassButton::Style::glass, m_keepBox);
    m_keep->setControlSize(GlassButton::ControlSize::large);
    m_keep->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    keepRow->addWidget(m_keep);
    connect(m_keep, &GlassButton::clicked, this, &CompareCard::keep);
    column->addWidget(m_keepBox);

    if (library) {
        connect(library, &Library::projectsChanged, this, [this] { m_next.request(); });
        connect(library, &Library::sessionsChanged, this, [this] { m_next.request(); });
    }
    // A repaint would not do here: the placeholder's icon is a pixmap with its colour already
    // drawn in, so refresh() has to make it again.
    connect(&Theme::shared(), &Theme::changed, this, [this] { m_next.request(); });
    // Called directly so the card has its contents when the constructor returns, not one turn
    // later.
    refresh();
}

CompareCard::~CompareCard()
{
    // A video's sound stops with its view, before anything else of the card goes.
    delete m_result;
    // Deleting the view also takes it out of its parent's list of children, so the QWidget
    // destructor does not delete it a second time.
    m_result = nullptr;
}

QString CompareCard::titleText() const { return m_title->text(); }
QString CompareCard::agentText() const { return m_agent->text(); }
// isVisibleTo(this) ignores whether the card itself is on screen, so the answer also holds for a
// card not yet shown. The target is tested too, because a current page alone does not prove that a
// result is set.
bool CompareCard::showsResult() const { return !m_unavailable->isVisibleTo(this) && m_result->target().has_value(); }
QString CompareCard::unavailableTitle() const { return showsResult() ? QString() : m_unavailableTitle->text(); }
QString CompareCard::unavailableText() const { return showsResult() ? QString() : m_unavailableText->text(); }

void CompareCard::refresh()
{
    if (!m_library)
        return;
    m_session.follow(m_library->session(m_ideaID));
    const std::optional<Idea> idea = m_library->storedIdea(m_ideaID);
    // With the idea or its session gone the card keeps its last contents; the compare view's own
    // refresh deletes cards without a session.
    if (!idea || !m_session)
        return;
    const Status status = toStatus(m_session->status());
    m_dot->setStatus(status);
    m_title->setText(idea->title);
    m_title->setToolTip(idea->title);
    m_agent->setText(displayName(idea->agent));

    // The cast holds because the constructor gives m_area a QStackedLayout and nothing here
    // replaces it.
    auto *stack = static_cast<QStackedLayout *>(m_area->layout());
    const std::optional<ResultTarget> &result = m_session->result();
    if (result) {
        m_result->setFolder(idea->copyPath);
        // No video link: a card has no ask buttons.
        m_result->setResult(*result, m_session->revision());
        stack->setCurrentWidget(m_result);
    } else {
        m_result->clear();
        const Look look = Theme::look(this);
        const QColor secondary = Palette::semantic(SemanticColor::secondaryLabel, look);
        m_unavailableIcon->setPixmap(Symbols::pixmap(QStringLiteral("sparkles.rectangle.stack"), secondary,
                                                     kSymbolSize, devicePixelRatioF()));
        m_unavailableTitle->setText(word(status));
        stack->setCurrentWidget(m_unavailable);
    }
    // An idea with a result in a copy gets the button; one working in place does not, even with a
    // result. Hiding the row hands its height to m_area, which has the column's only stretch.
    m_keepBox->setVisible(result.has_value() && !idea->isInPlace());
    clipResultArea();
    update();
}

void CompareCard::open()
{
    if (!m_library)
        return;
    // The idea may have been removed while the refresh is still waiting for its turn; a click in
    // that gap does nothing.
    const std::optional<Idea> idea = m_library->storedIdea(m_ideaID);
    if (!idea)
        return;
    // Selected first, so this idea is already the selected one when the layout changes.
    m_library->select(*idea);
    m_library->setLayout(Layout::focus);
}

void CompareCard::keep()
{
    if (!m_library)
        return;
    // The idea is a local copy, so it stays valid even if the library changes its own list during
    // the call.
    if (const std::optional<Idea> idea = m_library->storedIdea(m_ideaID))
        m_library->keep(*idea);
}

void CompareCard::clipResultArea()
{
    // The content is cut to the card's rounded shape: the header and the keep
    // row are transparent, the result area is masked to the rounded outline.
    // One pixel in, so the card's border stays visible beside the result.
    const QPainterPath card = Shapes::card().path(QRectF(rect()).adjusted(1, 1, -1, -1));
    // A mask uses the widget's own coordinates, so the outline is shifted by the area's position.
    // In a 300 by 400 card the outline runs from y 1 to 399; with the area at y 40 it becomes -39
    // to 359, so the top corners fall outside the area and only the bottom ones can cut it.
    const QPainterPath area = card.translated(-m_area->pos());
    // The mask also clips the area's children, which is how the result view gets its rounded
    // corners.
    m_area->setMask(QRegion(area.toFillPolygon().toPolygon()));
}

void CompareCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    clipResultArea();
}

bool CompareCard::eventFilter(QObject *watched, QEvent *event)
{
    // Move counts as well as Resize, since the mask depends on where the area lies in the card.
    if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        clipResultArea();
    return QWidget::eventFilter(watched, event);
}

void CompareCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // The body is painted before the child widgets, so it shows wherever they paint no background
    // of their own.
    p.fillPath(Shapes::card().path(r), Theme::color(this, SemanticColor::controlBackground));
    QPen border(Theme::color(this, SemanticColor::separator), 1);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::card().borderPath(r, 1));
}

} // namespace lindric
