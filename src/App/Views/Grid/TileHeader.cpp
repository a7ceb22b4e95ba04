/*
 * Lays out and paints a tile's header row and turns clicks on it into Library calls.
 * TileHeader::refresh is the path from model to widgets: it derives texts, symbols and visibility
 * from the idea, the session and the default settings. The click handlers leave the buttons' state
 * alone; they look the idea up again by id, change the Library and rely on a later refresh to show
 * the outcome. HeaderButton and ResultChip paint from stored values and ask for a repaint when one
 * differs. The title and subtitle sit outside any layout, so placeNames positions them by hand.
 */
#include "App/Views/Grid/TileHeader.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Grid/IdeaActions.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/Pulse.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Defaults/Defaults.h"
#include "ResultKit/Target/ResultTarget.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace lindric {

namespace {

constexpr double kButtonSide = 24;

} // namespace

// ------------------------------------------------------------------ HeaderButton

HeaderButton::HeaderButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setAccessibleName(accessibleName);
    setCursor(Qt::ArrowCursor);
    // With NoFocus a click leaves the keyboard where it is, for instance in the terminal below.
    setFocusPolicy(Qt::NoFocus);
}

void HeaderButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void HeaderButton::setAccent(bool accent)
{
    if (m_accent == accent)
        return;
    m_accent = accent;
    update();
}

void HeaderButton::setCapsule(bool capsule)
{
    if (m_capsule == capsule)
        return;
    m_capsule = capsule;
    update();
}

QSize HeaderButton::sizeHint() const
{
    // A plain button asks for 24 by 24; the capsule adds 8 to the width, giving 32 by 24.
    return {int(kButtonSide) + (m_capsule ? 8 : 0), int(kButtonSide)};
}

void HeaderButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Theme::look(this);
    const QColor accent = Palette::accent(look);
    if (m_capsule) {
        QColor fill = accent;
        fill.setAlphaF(0.18f);
        // The capsule is inset by 2 above and below, so a button 24 high gets a pill 20 high.
        p.fillPath(Shapes::capsule(QRectF(rect()).adjusted(0, 2, 0, -2)), fill);
    }
    QColor fg = m_accent ? accent : Palette::semantic(SemanticColor::secondaryLabel, look);
    if (isDown())
        fg = fg.darker(130);
    const double side = 16;
    // The 16 px symbol box is centred whatever the width: it starts at x = 4 in a 24 px button and
    // at x = 8 in a 32 px one.
    Symbols::paint(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_symbol, fg, 13);
}

// -------------------------------------------------------------------- ResultChip

ResultChip::ResultChip(QWidget *parent) : QAbstractButton(parent)
{
    setFont(TextStyles::font(TextStyle::mono));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ResultChip::setResult(const QString &symbol, const QString &label)
{
    // The header sets the result on each refresh, so an unchanged one returns here without a new
    // layout or repaint.
    if (m_symbol == symbol && m_label == label)
        return;
    m_symbol = symbol;
    m_label = label;
    setToolTip(tr("Open %1 beside the terminal").arg(label));
    setAccessibleName(tr("Open result: %1").arg(label));
    // sizeHint depends on the label, so the layout must be told to ask for it again; update alone
    // would repaint at the old width.
    updateGeometry();
    update();
}

double ResultChip::labelWidth() const
{
    // Capping the width keeps a long label from claiming the row; paintEvent elides what does not
    // fit.
    return std::min<double>(fontMetrics().horizontalAdvance(m_label), Metrics::resultChipLabelMaxWidth);
}

QSize ResultChip::minimumSizeHint() const
{
    // Room for the symbol and its padding only, 30 px, so a tight row can squeeze the label and
    // arrow away.
    return {8 + 14 + 8, int(Metrics::resultChipHeight)};
}

QSize ResultChip::sizeHint() const
{
    // From left to right: padding 8, symbol 14, gap 4, label, gap 4, arrow 10, padding 8. That is
    // 48 plus the label, so a 100 px label asks for 148. paintEvent uses the same numbers, and the
    // two must change together.
    return {int(8 + 14 + 4 + labelWidth() + 4 + 10 + 8), int(Metrics::resultChipHeight)};
}

bool ResultChip::showsLabel() const
{
    // The chip may fall 40 px short of its hint before the label goes. With a hint of 148 the
    // label is still drawn, elided, at 108 and is dropped at 107. An empty label is not shown at
    // any width.
    return width() >= sizeHint().width() - 40 && !m_label.isEmpty();
}

void ResultChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Theme::look(this);
    QColor fill = Palette::semantic(SemanticColor::label, look);
    fill.setAlphaF(isDown() ? 0.12f : 0.06f);
    p.fillPath(Shapes::capsule(QRectF(rect())), fill);
    const QColor fg = Palette::semantic(SemanticColor::secondaryLabel, look);
    double x = 8;
    const double side = 14;
    Symbols::paint(p, QRectF(x, (height() - side) / 2, side, side), m_symbol, fg, 12);
    x += side + 4;
    // A chip too narrow for its label stops at the symbol and leaves out the arrow as well.
    if (!showsLabel())
        return;
    // What is left for text after the arrow and its spacing: at a width of 108, x is 26 and room
    // is 60. A label under 40 px can pass showsLabel in a chip narrower than 48, which would make
    // this negative without the floor of zero.
    const double room = std::max(0.0, width() - x - 4 - 10 - 8);
    p.setPen(fg);
    p.setFont(font());
    // Eliding in the middle keeps both the start and the end of the label readable. The smaller of
    // room and labelWidth applies, so the cap holds even in a wide chip.
    const QString shown = fontMetrics().elidedText(m_label, Qt::ElideMiddle, int(std::min(room, labelWidth())));
    p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    x += std::min(room, labelWidth()) + 4;
    Symbols::paint(p, QRectF(x, (height() - 10) / 2, 10, 10), QStringLiteral("arrow.up.right"), fg, 9);
}

// -------------------------------------------------------------------- TileHeader

TileHeader::TileHeader(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID)
{
    setFixedHeight(int(Metrics::tileHeaderHeight));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(8);

    m_dot = new StatusDot(Status::idle, Metrics::statusDot, false, this);
    // Title and subtitle share one line: the title takes what it needs first,
    // the subtitle gives up its room before the title does.
    auto *names = new QWidget(this);
    // The names container takes the row's spare width, which keeps the chip and buttons at the
    // right end.
    names->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    names->setFixedHeight(int(Metrics::tileHeaderHeight));
    m_title = new ElidedLabel(names);
    textStyle(m_title, TextStyle::bodyStrong);
    m_subtitle = new ElidedLabel(names);
    textStyle(m_subtitle, TextStyle::detail);
    // The labels have no layout to move them, so the container's resizes are watched in
    // eventFilter.
    names->installEventFilter(this);
    m_names = names;
    m_chip = new ResultChip(this);
    m_remote = new HeaderButton(QStringLiteral("iphone.slash"), tr("Turn On Remote Control"), this);
    m_pin = new HeaderButton(QStringLiteral("pin"), tr("Pin"), this);
    m_focus = new HeaderButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), tr("Focus"), this);
    m_focus->setToolTip(Shortcuts::hint(tr("Focus on this idea"), Shortcuts::Command::focusIdea));
    m_more = new HeaderButton(QStringLiteral("ellipsis"), tr("More"), this);
    m_more->setToolTip(tr("Pin, keep, show in Files, or close"));

    row->addWidget(m_dot);
    row->addWidget(names, 1);
    row->addWidget(m_chip);
    row->addWidget(m_remote);
    row->addWidget(m_pin);
    row->addWidget(m_focus);
    row->addWidget(m_more);
    // The chip and buttons start hidden; refresh decides which of them appear.
    m_chip->hide();
    m_remote->hide();
    m_pin->hide();
    m_focus->hide();
    m_more->hide();

    connect(m_focus, &QAbstractButton::clicked, this, &TileHeader::openFocus);
    connect(m_chip, &QAbstractButton::clicked, this, &TileHeader::openResult);
    // The idea is fetched at click time because the stored one may have changed since the last
    // refresh. If the Library or the idea is gone, the click does nothing.
    connect(m_pin, &QAbstractButton::clicked, this, [this] {
        if (const auto idea = m_library ? m_library->storedIdea(m_ideaID) : std::nullopt)
            m_library->togglePin(*idea);
    });
    connect(m_remote, &QAbstractButton::clicked, this, [this] {
        if (const auto idea = m_library ? m_library->storedIdea(m_ideaID) : std::nullopt)
            m_library->toggleRemoteControl(*idea);
    });
    // Listening to pressed rather than clicked opens the menu as the mouse button goes down.
    connect(m_more, &QAbstractButton::pressed, this, [this] {
        QMenu menu(this);
        IdeaActions::fill(&menu, m_library, m_ideaID);
        // exec blocks in its own event loop and the menu takes the mouse release, so the button is
        // raised first; otherwise it would stay drawn as pressed.
        m_more->setDown(false);
        menu.exec(m_more->mapToGlobal(QPoint(0, m_more->height())));
    });
}

QString TileHeader::subtitleFor(const Idea &idea, bool preparing, const std::optional<Project> &project,
                                bool showsProject)
{
    if (preparing)
        return tr("Making a copy…");
    // A project that was not found falls through to the agent's name, just as the quick project
    // does.
    if (showsProject && project && project->kind != ProjectKind::quick)
        return project->name + QStringLiteral(" · ") + displayName(idea.agent);
    return displayName(idea.agent);
}

QString TileHeader::remoteControlHelp(bool wanted, bool isChanging, bool waiting)
{
    // waiting is looked at only while a change is under way; once wish and running state agree it
    // has no effect on the text.
    if (!isChanging)
        return wanted ? tr("Remote Control is on: open this session in the Claude app on your phone. Click to turn it off.")
                      : tr("Remote Control is off. Click to open this session from your phone.");
    if (waiting)
        return wanted ? tr("Remote Control turns on when Claude finishes and nothing you've typed is waiting.")
                      : tr("Remote Control turns off when Claude finishes and nothing you've typed is waiting.");
    return wanted ? tr("Remote Control is turning on.") : tr("Remote Control is turning off.");
}

QString TileHeader::symbolFor(const ResultTarget &result)
{
    switch (result.kind()) {
    case ResultKind::web: return QStringLiteral("globe");
    case ResultKind::video: return QStringLiteral("play.rectangle");
    case ResultKind::model: return QStringLiteral("cube");
    case ResultKind::preview: return QStringLiteral("doc.richtext");
    }
    // Reached only if kind() yields a value outside the cases above; the document symbol is the
    // fallback.
    return QStringLiteral("doc.richtext");
}

void TileHeader::refresh(const Idea &idea, IdeaSession *session, bool showsProject, bool showsActions)
{
    m_dot->setStatus(toStatus(session ? session->status() : IdeaStatus::idle));
    m_title->setText(idea.title);
    const std::optional<Project> project = m_library ? m_library->project(idea.id) : std::nullopt;
    m_subtitle->setText(subtitleFor(idea, session && session->isPreparing(), project, showsProject));
    setToolTip(idea.task);
    // New texts change the labels' size hints without resizing the container, so no resize event
    // would place them again.
    placeNames();

    const bool hasResult = session && session->result().has_value();
    // Without a result the chip keeps its old content and is merely hidden.
    if (hasResult) {
        m_chip->setResult(symbolFor(*session->result()), session->result()->label());
    }
    m_chip->setVisible(hasResult);

    const bool wantedDefault = Defaults::standard().boolean(SettingsKey::remoteControl);
    // The idea's own choice wins over the default setting.
    const bool wanted = idea.remoteControl.value_or(wantedDefault);
    const std::optional<bool> runningState = session ? session->runningRemoteControl() : std::nullopt;
    // An unknown running state counts as matching the wish, so a session that reports nothing does
    // not look as if it were changing.
    const bool running = runningState.value_or(wanted);
    const bool isChanging = wanted != running;
    const bool isOn = wanted && running;
    // Either the wish or the running state is enough. With the wish on and the session reporting
    // off, isChanging is true, isOn is false and remoteIsOn is true: the button shows without
    // hover, pulses and has no accent. With the wish off and the session still on, it also stays
    // visible until the session catches up.
    const bool remoteIsOn = wanted || runningState.value_or(false);
    const bool waiting = m_library && m_library->remoteControlWaiting().contains(idea.id);
    const bool showsRemote = idea.agent == AgentKind::claude && (showsActions || remoteIsOn);
    // Symbol and name follow the wish, since a click reverses that; accent and capsule wait until
    // the session agrees.
    m_remote->setSymbol(wanted ? QStringLiteral("iphone.radiowaves.left.and.right") : QStringLiteral("iphone.slash"));
    m_remote->setAccessibleName(wanted ? tr("Turn Off Remote Control") : tr("Turn On Remote Control"));
    m_remote->setAccent(isOn);
    m_remote->setCapsule(isOn);
    m_remote->setToolTip(remoteControlHelp(wanted, isChanging, waiting));
    m_remote->setVisible(showsRemote);
    // Called on each refresh with the current condition, so the pulse is switched off once the
    // change settles or the button is hidden.
    pulse(m_remote, showsRemote && isChanging);

    const bool pinned = idea.pinnedAt.has_value();
    m_pin->setSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    m_pin->setAccent(pinned);
    m_pin->setAccessibleName(pinned ? tr("Unpin") : tr("Pin"));
    m_pin->setToolTip(pinned ? tr("Unpin") : tr("Pin to watch it with your other pinned sessions"));
    // A pinned idea shows its pin without hover, so the button doubles as the mark of being
    // pinned.
    m_pin->setVisible(showsActions || pinned);

    m_focus->setVisible(showsActions);
    m_more->setVisible(showsActions);
}

void TileHeader::placeNames()
{
    const int width = m_names->width();
    const int height = m_names->height();
    const int gap = 8;
    // The title is served first. In 200 px, a title wanting 150 and a subtitle wanting 80 give a
    // title of 150 and a subtitle of 42 starting at x = 158. A title wanting 195 leaves nothing
    // after the gap, and the subtitle is hidden.
    const int title = std::min(m_title->sizeHint().width(), width);
    m_title->setGeometry(0, 0, title, height);
    const int rest = std::max(0, width - title - gap);
    m_subtitle->setGeometry(title + gap, 0, std::min(rest, m_subtitle->sizeHint().width()), height);
    m_subtitle->setVisible(rest > 0);
}

bool TileHeader::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed: the base class returns false, so the container still handles
    // the event itself.
    if (watched == m_names && event->type() == QEvent::Resize)
        placeNames();
    return QWidget::eventFilter(watched, event);
}

QString TileHeader::title() const { return m_title->text(); }
QString TileHeader::subtitle() const { return m_subtitle->text(); }
// isHidden tells what the header decided for the button itself; isVisible would also be false
// whenever the tile or window is not on screen.
bool TileHeader::showsRemoteControl() const { return !m_remote->isHidden(); }
bool TileHeader::showsPin() const { return !m_pin->isHidden(); }
bool TileHeader::showsFocus() const { return !m_focus->isHidden(); }

void TileHeader::openFocus()
{
    if (const auto idea = m_library ? m_library->storedIdea(m_ideaID) : std::nullopt) {
        // The idea is selected before the layout changes, so the focus layout comes up with this
        // idea already chosen.
        m_library->select(*idea);
        m_library->setLayout(Layout::focus);
    }
}

void TileHeader::openResult()
{
    // This runs first so that the idea is selected and the focus layout set by the time the result
    // is asked for.
    openFocus();
    if (m_library)
        m_library->setShowingResult(true);
}

void TileHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Accepting the left double-click keeps it from going on to the parent tile. Other buttons go
    // to the base class, which ignores them and so lets the parent have them.
    if (event->button() == Qt::LeftButton) {
        openFocus();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TileHeader::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Filled by the same call as the More menu, so both offer the same actions; this one opens at
    // the event's position.
    IdeaActions::fill(&menu, m_library, m_ideaID);
    menu.exec(event->globalPos());
}

} // namespace lindric
