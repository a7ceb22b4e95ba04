/*
 * Runs the palette from query to jump. Typing, Library signals and the arrival of the Claude
 * conversations lead to refresh, which computes the matches, hands their rows to the model and
 * fits the height. Entry i of m_matches belongs to row i of the model, so the two must be replaced
 * together; Return and clicks rely on this to find the item for go. The keyboard stays in the
 * query field, whose event filter moves the highlight. Closing is requested from the Library,
 * which the view holds weakly and checks before use.
 */
#include "App/Views/Palette/GoToPaletteView.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Palette/GoToPaletteRowDelegate.h"
#include "App/Views/Palette/GoToPaletteRows.h"

#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lindric {

namespace {

constexpr int fieldPadding = 12;
constexpr int listPadding = 4;
constexpr int rowGap = 2;

} // namespace

GoToPaletteView::GoToPaletteView(Library *library, QWidget *parent)
    : QWidget(parent), m_library(library), m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    setFixedWidth(int(Metrics::paletteWidth));
    setAttribute(Qt::WA_TranslucentBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_query = new QLineEdit(this);
    m_query->setFrame(false);
    m_query->setPlaceholderText(tr("Go to a session, a project or a Claude conversation"));
    m_query->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_query->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    m_query->setFont(TextStyles::font(TextStyle::heading));
    // The padding is set as text margins, so it counts in the field's size hint, from which
    // refresh takes the height of the panel.
    m_query->setTextMargins(fieldPadding, fieldPadding, fieldPadding, fieldPadding);
    m_query->installEventFilter(this);
    layout->addWidget(m_query);

    // A one-pixel gap; the line is painted with the panel.
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::NoFrame);
    m_divider->setFixedHeight(1);
    layout->addWidget(m_divider);

    m_rows = new GoToPaletteRows(this);
    m_list = new QListView(this);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new GoToPaletteRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // The highlight comes from the model's HighlightedRole, not from a selection, and the list
    // takes no focus, so a click on a row leaves the keyboard in the field.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    // A list view puts its spacing around each item, so 1 on both sides makes a gap of 2 between
    // rows.
    m_list->setSpacing(rowGap / 2);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The highlight scrolls into view when it moves, not when rows change.
    m_list->setAutoScroll(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // The rows' own spacing gives half the gap at the edges; padding makes it 4.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: %1px; }")
                              .arg(listPadding - rowGap / 2));
    layout->addWidget(m_list);

    connect(m_query, &QLineEdit::textChanged, this, &GoToPaletteView::queryChanged);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.row() >= 0 && size_t(index.row()) < m_matches.size())
            go(m_matches[size_t(index.row())]);
    });
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));

    observe();
    refresh();
    setFocusProxy(m_query);
    // Comes last because it ends in refresh, which needs the widgets built above. The palette is
    // usable with the other matches while the conversations load.
    loadConversations();
}

GoToPaletteView::~GoToPaletteView() = default;

int GoToPaletteView::highlighted() const
{
    return m_rows->highlighted();
}

void GoToPaletteView::setClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    // The relative times in the rows depend on the clock, so they are computed again.
    refresh();
}

void GoToPaletteView::observe()
{
    if (!m_library)
        return;
    Library *library = m_library;
    for (auto signal : {&Library::projectsChanged, &Library::closedIdeasChanged, &Library::sessionsChanged})
        connect(library, signal, this, &GoToPaletteView::scheduleRefresh);
    // Sessions that start while the palette is open need their own status connection; those
    // already there are connected below.
    connect(library, &Library::sessionAdded, this, [this](const QUuid &id) {
        observeSession(id);
        scheduleRefresh();
    });
    for (const QUuid &id : library->sessions().keys())
        observeSession(id);
}

void GoToPaletteView::observeSession(const QUuid &ideaID)
{
    // The connection is unique, so a session observed twice still triggers one call per change.
    // This works because the slot is a member function; Qt does not support it for lambdas.
    if (IdeaSession *session = m_library ? m_library->session(ideaID) : nullptr)
        connect(session, &IdeaSession::statusChanged, this, &GoToPaletteView::scheduleRefresh, Qt::UniqueConnection);
}

void GoToPaletteView::scheduleRefresh()
{
    // The Library signals in the middle of its operations: read it once they end.
    if (m_refreshPending)
        return;
    // Several signals from one operation end in a single refresh. The timer is tied to this view
    // and does not fire once the view is deleted.
    m_refreshPending = true;
    QTimer::singleShot(0, this, &GoToPaletteView::refresh);
}

void GoToPaletteView::refresh()
{
    m_refreshPending = false;
    // Without a Library the list is empty, which is why the loop below can use m_library
    // unchecked.
    m_matches = m_library ? GoToPalette::matches(*m_library, m_conversations, m_query->text())
                          : std::vector<GoToPalette::Item>{};
    const QDateTime now = m_now();
    std::vector<GoToPaletteRows::Row> rows;
    rows.reserve(m_matches.size());
    for (const GoToPalette::Item &item : m_matches) {
        // Stays idle for items that are not sessions and for ideas without a live session.
        IdeaStatus status = IdeaStatus::idle;
        if (const auto *s = std::get_if<GoToPalette::Item::Session>(&item.value))
            if (IdeaSession *session = m_library->session(s->idea->id))
                status = session->status();
        rows.push_back(GoToPaletteRows::row(item, status, now));
    }
    // The rows go in before the current index is set, because a shorter list can leave the
    // highlight past its end.
    m_rows->setRows(std::move(rows));
    showCurrent();

    // As high as the content: the field alone when nothing matches.
    const bool any = !m_matches.empty();
    m_divider->setVisible(any);
    m_list->setVisible(any);
    // Each row counts 28 plus a gap of 2, the edges add 4 each, and one gap too many is taken off.
    // One match gives 30 + 8 - 2 = 36, three give 96.
    const int content = int(m_matches.size()) * (GoToPaletteRowDelegate::rowHeight + rowGap) + 2 * listPadding - rowGap;
    const int listHeight = std::min(content, int(Metrics::paletteListMaxHeight));
    m_list->setFixedHeight(std::max(listHeight, 0));
    m_list->setVerticalScrollBarPolicy(content > listHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The 1 is the divider. Changing the height sends the resize event on which GoToPaletteOverlay
    // places the palette again.
    setFixedHeight(m_query->sizeHint().height() + (any ? 1 + listHeight : 0));
}

void GoToPaletteView::queryChanged()
{
    // The new rows must be in the model before the highlight returns to the top, so that the
    // scroll goes to the new first row. A refresh caused by the Library leaves the highlight's
    // index alone.
    refresh();
    setHighlighted(0);
}

void GoToPaletteView::setHighlighted(int index)
{
    m_rows->setHighlighted(index);
    showCurrent();
    // With no matches, index 0 is still stored but there is nothing to scroll to. The first row is
    // highlighted as soon as rows arrive.
    if (index >= 0 && index < m_rows->rowCount())
        m_list->scrollTo(m_rows->index(index), QAbstractItemView::EnsureVisible);
}

void GoToPaletteView::showCurrent()
{
    // The list's current row is the highlighted one, for assistive technology;
    // past the end of the list there is none.
    const int index = m_rows->highlighted();
    const QModelIndex current = index >= 0 && index < m_rows->rowCount() ? m_rows->index(index) : QModelIndex();
    if (m_list->currentIndex() != current)
        m_list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

bool GoToPaletteView::eventFilter(QObject *watched, QEvent *event)
{
    // Keys are taken here before the field sees them; returning true keeps them from it, and the
    // rest go on to editing.
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int count = int(m_matches.size());
        switch (key->key()) {
        case Qt::Key_Down:
            // Stops at the last row: of 5 rows, index 4 gives min(5, 4) = 4. With no rows the
            // inner max turns -1 into 0.
            setHighlighted(std::min(highlighted() + 1, std::max(count - 1, 0)));
            return true;
        case Qt::Key_Up:
            setHighlighted(std::max(highlighted() - 1, 0));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The highlight can lie past the end after the list has shrunk; Return then does
            // nothing but is still consumed.
            if (highlighted() >= 0 && highlighted() < count)
                go(m_matches[size_t(highlighted())]);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GoToPaletteView::keyPressEvent(QKeyEvent *event)
{
    // Covers Escape when the key arrives at the panel and not through the field's filter.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GoToPaletteView::mousePressEvent(QMouseEvent *event)
{
    // A click on the panel itself is not a click outside it.
    event->accept();
}

void GoToPaletteView::close()
{
    if (m_library)
        m_library->setShowingGoTo(false);
}

void GoToPaletteView::go(const GoToPalette::Item &chosen)
{
    // Closing may delete this view: keep what is needed on the stack.
    const GoToPalette::Item item = chosen;
    QPointer<Library> library = m_library;
    if (!library)
        return;
    // The palette closes before the jump. From here on the code uses locals alone, not members,
    // because this view may be gone.
    library->setShowingGoTo(false);
    // Closing runs code connected to the Library, so the weak pointer is checked again before the
    // jump.
    if (!library)
        return;
    using Item = GoToPalette::Item;
    if (const auto *session = std::get_if<Item::Session>(&item.value))
        library->go(*session->idea);
    else if (const auto *project = std::get_if<Item::ProjectRow>(&item.value))
        library->setScope(Scope::project(project->project->id));
    else if (const auto *closed = std::get_if<Item::Closed>(&item.value))
        library->reopen(*closed->closed);
    else if (const auto *conversation = std::get_if<Item::Conversation>(&item.value))
        library->bringIn(conversation->conversation);
}

QCoro::Task<> GoToPaletteView::loadConversations()
{
    // These weak pointers live in the coroutine's frame, so they can still be read after the view
    // is deleted during the wait. Members must not be touched until self has been checked.
    QPointer self(this);
    QPointer<Library> library = m_library;
    if (!library)
        co_return;
    QList<ClaudeConversation> conversations = co_await library->conversationsToBringIn();
    // A palette closed meanwhile drops the answer.
    if (!self)
        co_return;
    m_conversations = std::move(conversations);
    m_conversationsLoaded = true;
    // Matching runs again with the query as it is now, which may have changed during the wait.
    refresh();
}

void GoToPaletteView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = Theme::look(this);
    const QPainterPath shape = Shapes::card().path(QRectF(rect()));
    GlassSurface::paint(painter, shape, GlassSurface::Kind::regular, look);
    QColor tint = Palette::semantic(SemanticColor::windowBackground, look);
    // The tint covers the glass at three quarters, so a quarter of it shows through beneath the
    // texts.
    tint.setAlphaF(0.75f);
    painter.fillPath(shape, tint);
    // The divider is hidden when nothing matches, and then no line is drawn under the field.
    if (m_divider->isVisible())
        painter.fillRect(m_divider->geometry(), Palette::semantic(SemanticColor::separator, look));
}

} // namespace lindric
