/*
 * Builds the bar that shows and edits where a draft session runs and which agent runs it. The
 * draft lives in Library: menu entries and chips go through changeDraft, which stores an edited
 * copy there, and the library's signals bring the result back through scheduleRefresh. refresh
 * then reads the draft once and hands it to showDestination, place and updateChips. fitLabels has
 * to come after those three, because it measures the name, the place text and the chips they have
 * set. A resize repeats the fitting alone.
 */
#include "App/Views/Composer/DraftControls.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Composer/AgentChip.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>

namespace lindric {

namespace {

// Draws into a pixmap of device pixels but paints in logical ones, so the glyph stays sharp on
// scaled screens: at a ratio of 2 the pixmap is 28 by 28 while the painter still works in a 14 by
// 14 square.
QIcon glyphIcon(GlyphKind kind, ProjectHue hue, const Look &look, double dpr)
{
    const double size = 14;
    QPixmap pixmap(QSize(int(size * dpr), int(size * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, so it is cleared before the glyph is painted over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    ProjectGlyph::paint(painter, QRectF(0, 0, size, size), kind, hue, size, look);
    return QIcon(pixmap);
}

} // namespace

DraftControls::DraftControls(Library *library, QWidget *parent) : QWidget(parent), m_library(library)
{
    setFixedHeight(int(Metrics::tileHeaderHeight));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(int(Spacing::m), 0, int(Spacing::s), 0);
    row->setSpacing(int(Spacing::s));

    m_projectButton = new QToolButton(this);
    m_projectButton->setAutoRaise(true);
    m_projectButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_projectButton->setPopupMode(QToolButton::InstantPopup);
    m_projectButton->setIconSize(QSize(14, 14));
    m_projectButton->setToolTip(
        tr("Where it runs: a project you name as you type, else the one in view. Click to choose another."));
    m_projectButton->setFont(TextStyles::font(TextStyle::detail));
    // It keeps the size of its (elided) label: the place text gives way first.
    m_projectButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu = new QMenu(m_projectButton);
    m_projectButton->setMenu(m_menu);
    // The entries are built as the menu opens, so they match the draft and the projects of that
    // moment and refresh need not touch them.
    connect(m_menu, &QMenu::aboutToShow, this, &DraftControls::rebuildMenu);
    row->addWidget(m_projectButton);

    m_place = new ElidedLabel(this);
    textStyle(m_place, TextStyle::detail);
    row->addWidget(m_place);
    // At least Spacing::s between the place and the chips, however short of room.
    row->addSpacerItem(new QSpacerItem(int(Spacing::s), 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    m_chipRow = new QHBoxLayout;
    m_chipRow->setSpacing(int(Spacing::xs));
    row->addLayout(m_chipRow);

    // Without a library the bar is still built, but refresh finds no draft and hides its children.
    if (library) {
        connect(library, &Library::draftChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::projectsChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::scopeChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::agentsChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::hasDetectedAgentsChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::newIdeaAgentChanged, this, &DraftControls::scheduleRefresh);
        connect(library, &Library::sessionsChanged, this, &DraftControls::scheduleRefresh);
    }
    connect(&Theme::shared(), &Theme::changed, this, &DraftControls::scheduleRefresh);
    // Schemes are set on a widget and hold for what is below it, so a change matters here when its
    // root is this bar or one of its ancestors.
    connect(&Theme::shared(), &Theme::schemeChanged, this, [this](QWidget *root) {
        if (root == this || root->isAncestorOf(this))
            scheduleRefresh();
    });
    // Called directly, not scheduled, so the bar is right from its first showing.
    refresh();
}

// The first case that fits wins: a copy the user asked for, a separate folder the library calls
// for, the home folder, then nothing. inCopy without a destination is passed over, as there is no
// project to copy. A session that works in the project's own folder gives nullopt, which empties
// the label.
std::optional<DraftControls::Place> DraftControls::place(const std::optional<Project> &destination, AgentKind agent,
                                                         bool inCopy) const
{
    if (inCopy && destination)
        return Place{tr("in a copy"), tr("It works in its own copy, so the project's folder stays as it is.")};
    if (m_library && m_library->usesCopy(destination, agent, false)) {
        if (destination && agent != AgentKind::deepseek) {
            // Both values go into one arg call, so a title that itself contains "%2" is shown as
            // it is and not filled with the project's name.
            if (const std::optional<Idea> occupant = m_library->occupant(*destination))
                return Place{tr("in a copy"),
                             tr("\u201C%1\u201D is working in %2's folder, so this one gets its own copy.")
                                 .arg(occupant->title, destination->name)};
        }
        return Place{tr("in its own folder"), tr("DeepSeek sessions work in a folder of their own.")};
    }
    if (!destination)
        return Place{tr("in your home folder"),
                     tr("With no project, the agent works in your home folder, like a new terminal tab.")};
    return std::nullopt;
}

// The refresh runs on the next turn and reads the draft as it stands then, not as it stood when
// the signal came.
void DraftControls::scheduleRefresh()
{
    m_refreshSoon.request();
}

void DraftControls::changeDraft(const std::function<void(SessionDraft &)> &change)
{
    // Every choice applies only while a draft exists.
    if (!m_library || !m_library->draft())
        return;
    // The draft is read when the choice is made, not when the menu was built, so text typed in
    // between is kept and the change touches just its own field.
    SessionDraft draft = *m_library->draft();
    change(draft);
    m_library->setDraft(draft);
}

void DraftControls::refresh()
{
    // Runs after every keystroke in the composer: it sets only what changed.
    const std::optional<SessionDraft> draft = m_library ? m_library->draft() : std::nullopt;
    // Direct children are the button, the place label and the chips. The menu belongs to the
    // button and must stay out of this loop, since making it visible would pop it up.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setVisible(draft.has_value());
    if (!draft)
        return;
    const std::optional<Project> destination = m_library->destination(*draft);
    // The draft's own choice of agent goes first; without one the library's agent for new ideas is
    // shown as chosen.
    const AgentKind agent = draft->agent.value_or(m_library->newIdeaAgent());

    showDestination(destination);
    const std::optional<Place> where = place(destination, agent, draft->inCopy);
    m_place->setText(where ? where->text : QString());
    m_place->setToolTip(where ? where->help : QString());

    updateChips(m_library->startableAgents(), agent);
    fitLabels();
}

void DraftControls::showDestination(const std::optional<Project> &destination)
{
    const bool dark = Theme::look(this).dark;
    const double dpr = devicePixelRatioF();
    // Without a destination, kind and hue keep their defaults, so two such looks compare equal and
    // the icon is not made again. The stored look starts with a ratio of 0, which no screen has,
    // so the first call always sets an icon.
    LabelLook look{destination.has_value(), dark, dpr};
    if (destination) {
        look.kind = glyphKind(destination->kind);
        look.hue = ProjectHues::shown(destination->hue);
    }
    if (look != m_labelLook) {
        m_labelLook = look;
        m_projectButton->setIcon(destination ? glyphIcon(look.kind, look.hue, Theme::look(this), dpr)
                                             : Symbols::icon(QStringLiteral("tray"),
                                                             Theme::color(this, SemanticColor::secondaryLabel)));
    }
    // Only the name is stored here; fitLabels puts it on the button, whole or elided. The
    // accessible name stays whole either way.
    m_projectName = destination ? destination->name : tr("No project");
    m_projectButton->setAccessibleName(m_projectName);
}

void DraftControls::fitLabels()
{
    // When the bar is short of room, the names of the chips not chosen elide
    // first (the layout shrinks them down to their least width), then the
    // place text goes (it shows whole or not at all; the menu's label still
    // says where), then the project's name elides down to a few characters.
    int chips = m_chipRow->spacing() * std::max(0, int(m_chips.size()) - 1);
    // Least widths are summed because the chips give way first. Three chips add two gaps; with
    // none, the max keeps the gaps at 0 instead of going negative.
    for (const AgentChip *chip : m_chips)
        chips += chip->leastWidth();
    const QMargins margins = layout()->contentsMargins();
    // The spacer's least width, and the row's spacing before the chips.
    const int room = width() - margins.left() - margins.right() - chips - int(Spacing::s) - layout()->spacing();

    // The whole name goes back first, so the size hint measures it and not an earlier elided text.
    // Otherwise a name once cut short would stay so after the bar grows.
    m_projectButton->setText(m_projectName);
    const int whole = m_projectButton->sizeHint().width();
    // A resize can come while there is no draft and the label still holds its last text; the draft
    // check keeps it hidden then.
    const bool hasPlace = !m_place->text().isEmpty() && m_library && m_library->draft();
    const int place = m_place->sizeHint().width() + layout()->spacing();
    // With room for 200, a button of 150 and a place of 70 need 220: the place is hidden and the
    // name stays whole.
    m_place->setVisible(hasPlace && whole + place <= room);
    if (whole <= room)
        return;
    const QFontMetrics metrics(m_projectButton->font());
    // The part of the button that is not text, such as icon and padding. If the whole is 150 and
    // the name takes 110, chrome is 40; a room of 100 leaves 60 for the name, but a least of 70
    // would win and the button would pass the room.
    const int chrome = whole - metrics.horizontalAdvance(m_projectName);
    const int least = metrics.horizontalAdvance(m_projectName.left(minimumNameCharacters) + QChar(0x2026));
    m_projectButton->setText(
        metrics.elidedText(m_projectName, Qt::ElideRight, std::max(least, room - chrome)));
}

void DraftControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitLabels();
}

void DraftControls::rebuildMenu()
{
    m_menu->clear();
    if (!m_library || !m_library->draft())
        return;
    const SessionDraft draft = *m_library->draft();
    const std::vector<Project> projects = m_library->openProjects();
    for (const Project &project : projects) {
        // The id is copied into the action, because the list of projects is gone by the time the
        // action fires.
        const QUuid id = project.id;
        m_menu->addAction(project.name, this, [this, id] {
            changeDraft([id](SessionDraft &d) { d.pick = SessionDraft::Pick::project(id); });
        });
    }
    if (!projects.empty())
        m_menu->addSeparator();
    m_menu->addAction(tr("No Project"), this,
                      [this] { changeDraft([](SessionDraft &d) { d.pick = SessionDraft::Pick::none(); }); });
    // Offered only with a destination, as place ignores inCopy without one.
    if (m_library->destination(draft)) {
        m_menu->addSeparator();
        QAction *copy = m_menu->addAction(tr("Work in a Copy"));
        copy->setCheckable(true);
        copy->setChecked(draft.inCopy);
        // Connected after setChecked, so showing the present state does not write the draft.
        connect(copy, &QAction::toggled, this, [this](bool on) { changeDraft([on](SessionDraft &d) { d.inCopy = on; }); });
    }
    if (draft.pick.kind != SessionDraft::Pick::Kind::guess) {
        m_menu->addSeparator();
        m_menu->addAction(tr("Guess From What I Type"), this,
                          [this] { changeDraft([](SessionDraft &d) { d.pick = SessionDraft::Pick::guess(); }); });
    }
}

void DraftControls::updateChips(const std::vector<AgentKind> &agents, AgentKind chosen)
{
    // Each chip's number follows its position, so a detection that drops an
    // agent renumbers the chips and their keys at once.
    while (m_chips.size() > agents.size()) {
        // Chips and shortcuts share an index and are removed in pairs from the end. When the
        // second of three agents goes, the third chip is deleted and the loop below gives the
        // second chip the last agent, under the second key.
        delete m_chips.back();
        m_chips.pop_back();
        delete m_shortcuts.back();
        m_shortcuts.pop_back();
    }
    while (m_chips.size() < agents.size()) {
        const int position = int(m_chips.size());
        const QKeySequence key = Shortcuts::agentChip(position);
        auto *chip = new AgentChip(agents[size_t(position)], Shortcuts::text(key), this);
        m_chipRow->addWidget(chip);
        m_chips.push_back(chip);
        // The agent is read from the chip at the click, since a later setAgent may have given this
        // chip another one.
        connect(chip, &AgentChip::clicked, this,
                [this, chip] { changeDraft([agent = chip->agent()](SessionDraft &d) { d.agent = agent; }); });
        auto *shortcut = new QShortcut(key, this);
        // Window-wide, so the key works while the focus is in the composer's text field.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, chip, &AgentChip::click);
        m_shortcuts.push_back(shortcut);
    }
    for (size_t i = 0; i < agents.size(); ++i) {
        m_chips[i]->setAgent(agents[i]);
        m_chips[i]->setChosen(agents[i] == chosen);
    }
}

} // namespace lindric
