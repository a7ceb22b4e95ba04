/*
 * Keeps a row of idea cards in step with the library. Every change asks m_next for a turn, which
 * runs refresh(): it follows the current sessions anew, picks the ideas, then reuses, deletes or
 * creates cards until the row matches. Three sibling layers share the view's rectangle, from
 * bottom to top the backdrop, the shadows and the row. The shadow layer stores no positions; it
 * reads the cards' geometry while painting, so the row has to tell it to repaint when its layout
 * changes.
 */
#include "App/Views/Compare/CompareView.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Compare/CompareCard.h"
#include "LindricDesign/Components/Backdrop.h"
#include "LindricDesign/Components/Blur.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace lindric {

namespace {

constexpr int kMostCards = 4;
constexpr double kShadowRadius = 12;
constexpr double kShadowOffset = 4;
constexpr double kShadowOpacity = 0.08;

// The cards' shadows, beneath the cards and above the backdrop: a blurred card
// shape in black under each card's geometry. Drawn here rather than with a
// graphics effect, under which web, OpenGL and video views stop drawing.
class CardShadows : public QWidget {
public:
    CardShadows(QWidget *row, QWidget *parent) : QWidget(parent), m_row(row)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (QObject *child : m_row->children()) {
            // The row's children include its layout object, which the cast turns into null and the
            // next test skips.
            auto *card = qobject_cast<QWidget *>(child);
            if (!card || !card->isVisible())
                continue;
            // The row and this layer are siblings covering the same place.
            const QRect r = card->geometry().translated(m_row->pos() - pos());
            // The image is larger than the card by pad() on each side. A 300 by 400 card at (100,
            // 50) has a 348 by 448 image, drawn at (76, 30): 24 to the left, and 24 up less the
            // offset of 4.
            p.drawImage(QPointF(r.x() - pad(), r.y() - pad() + kShadowOffset), shadow(r.size()));
        }
    }

private:
    // Twice the blur radius leaves the shadow room to fade out before the image's edge.
    static int pad() { return int(kShadowRadius * 2); }

    // Holds one image, for the last size and pixel ratio asked for, so cards of equal size share
    // it and a different size redraws it. The reference points at that cache and its content
    // changes with the next redraw.
    const QImage &shadow(QSize size)
    {
        const double dpr = devicePixelRatioF();
        if (m_shadow.isNull() || m_size != size || m_dpr != dpr) {
            // Sized in device pixels: 348 by 448 at a ratio of 2 makes 696 by 896.
            QImage image(QSize(size.width() + 2 * pad(), size.height() + 2 * pad()) * dpr,
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The inner block ends the painter before the image is read for blurring.
                QPainter p(&image);
                p.setRenderHint(QPainter::Antialiasing);
                p.scale(dpr, dpr);
                p.fillPath(Shapes::card().path(QRectF(pad(), pad(), size.width(), size.height())),
                           QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)));
            }
            // The radius is the blur's reach, about two standard deviations.
            m_shadow = blurred(image, kShadowRadius / 2 * dpr);
            // Makes drawImage() treat the device pixels as logical units again; without it the
            // shadow would come out twice as large at a ratio of 2.
            m_shadow.setDevicePixelRatio(dpr);
            m_size = size;
            m_dpr = dpr;
        }
        return m_shadow;
    }

    QWidget *m_row;
    QImage m_shadow;
    QSize m_size;
    double m_dpr = 0;
};

// The row of cards; repaints the shadows whenever a card moves or resizes.
class CardRow : public QWidget {
public:
    using QWidget::QWidget;
    // Set by the view once both layers exist, not owned here, and null until then.
    QWidget *shadows = nullptr;

protected:
    bool event(QEvent *event) override
    {
        // Qt sends this when a child is added, hidden or changes its size hint. update() only
        // schedules a paint, so the shadows are drawn after the cards have been placed.
        if (event->type() == QEvent::LayoutRequest && shadows)
            shadows->update();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (shadows)
            shadows->update();
    }
};

} // namespace

CompareView::CompareView(Library *library, const QUuid &projectID, QWidget *parent)
    : QWidget(parent), m_library(library), m_projectID(projectID)
{
    // Blue is a starting tint; refresh() replaces it as soon as it finds the project.
    m_backdrop = new Backdrop(color(ProjectHue::blue, Theme::look(this)), this);
    auto *row = new CardRow(this);
    m_row = row;
    m_shadows = new CardShadows(m_row, this);
    row->shadows = m_shadows;
    m_layout = new QHBoxLayout(m_row);
    const int pad = int(Spacing::l);
    m_layout->setContentsMargins(pad, pad, pad, pad);
    m_layout->setSpacing(int(Spacing::l));
    // The shadows were created after the row and so lie above it; lowering the backdrop and
    // raising the row gives the order backdrop, shadows, row.
    m_backdrop->lower();
    m_row->raise();

    if (library) {
        connect(library, &Library::projectsChanged, this, [this] { m_next.request(); });
        connect(library, &Library::sessionsChanged, this, [this] { m_next.request(); });
    }
    connect(&Theme::shared(), &Theme::changed, this, [this] { m_next.request(); });
    refresh();
}

CompareView::~CompareView() = default;

std::vector<Idea> CompareView::ideas(const Library &library, const Project &project)
{
    std::vector<Idea> withResult;
    std::vector<Idea> others;
    // Walks backwards so each group runs from the last stored to the first. With A to E stored and
    // results in B and D, the groups are D, B and E, C, A; joined and cut to four they give D, B,
    // E, C.
    for (auto it = project.ideas.rbegin(); it != project.ideas.rend(); ++it) {
        const IdeaSession *session = library.session(it->id);
        (session && session->result() ? withResult : others).push_back(*it);
    }
    withResult.insert(withResult.end(), others.begin(), others.end());
    if (withResult.size() > size_t(kMostCards))
        withResult.resize(kMostCards);
    return withResult;
}

QList<CompareCard *> CompareView::cards() const
{
    // Read from the layout because m_cards is a hash and has no order.
    QList<CompareCard *> list;
    for (int i = 0; i < m_layout->count(); ++i)
        if (auto *card = qobject_cast<CompareCard *>(m_layout->itemAt(i)->widget()))
            list.append(card);
    return list;
}

void CompareView::followSessions()
{
    // Old connections go first, or each refresh would add another one to the same session. The
    // QPointer is null for a session deleted in the meantime.
    for (const QPointer<IdeaSession> &session : m_followed)
        if (session)
            disconnect(session, nullptr, this, nullptr);
    m_followed.clear();
    if (!m_library)
        return;
    // All sessions are followed, not just those on cards, because an idea outside the four can
    // move in once it gets a result.
    for (IdeaSession *session : m_library->sessions()) {
        connect(session, &IdeaSession::resultChanged, this, [this] { m_next.request(); });
        m_followed.append(session);
    }
}

void CompareView::refresh()
{
    if (!m_library)
        return;
    followSessions();
    const auto &projects = m_library->projects();
    const auto project = std::find_if(projects.begin(), projects.end(),
                                      [&](const Project &p) { return p.id == m_projectID; });
    std::vector<Idea> shown;
    // When the project is gone, shown stays empty: every card is deleted below and the backdrop
    // keeps its last tint.
    if (project != projects.end()) {
        m_backdrop->setTint(color(ProjectHues::shown(project->hue), Theme::look(this)));
        for (const Idea &idea : ideas(*m_library, *project))
            if (m_library->session(idea.id))
                shown.push_back(idea);
    }

    // Cards of ideas no longer shown go; the rest are taken out of the row
    // (not deleted) and put back in the new order, with new ones made.
    QHash<QUuid, CompareCard *> kept;
    // take() moves the cards still wanted out of m_cards, so what remains there is what must go.
    // With cards A, B, C and shown C, A, D, B is deleted, C and A are kept, and D is made below.
    for (const Idea &idea : shown)
        if (CompareCard *card = m_cards.take(idea.id))
            kept.insert(idea.id, card);
    qDeleteAll(m_cards);
    // Must follow at once, as the old hash now holds pointers to deleted cards.
    m_cards = kept;
    for (CompareCard *card : std::as_const(m_cards))
        m_layout->removeWidget(card);
    for (const Idea &idea : shown) {
        CompareCard *card = m_cards.value(idea.id);
        if (!card) {
            card = new CompareCard(m_library, idea.id, m_row);
            // Ignoring the cards' own widths, together with the equal stretch below, makes the
            // columns equally wide whatever they contain.
            card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
            m_cards.insert(idea.id, card);
        }
        // addWidget() appends, so adding in the order of shown to the emptied row sets the order
        // on screen.
        m_layout->addWidget(card, 1);
        // A child added to a parent that is already visible stays hidden until shown; for a kept
        // card this changes nothing.
        card->show();
    }
    m_shadows->update();
}

void CompareView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layers overlap, which a box layout cannot do, so they are placed by hand.
    for (QWidget *layer : {static_cast<QWidget *>(m_backdrop), m_shadows, m_row})
        layer->setGeometry(rect());
}

} // namespace lindric
