/*
 * Builds its controls once and afterwards only changes their visibility, checked state, icons and
 * menu. Clicks call the Library, whose change signals queue a refresh that reads everything back,
 * so the controls follow the model. A theme change takes the same route, because the icons are
 * tinted with a theme colour. refreshMenu rebuilds the reopen entries as part of each refresh that
 * has a Library.
 */
#include "App/Views/Shell/MainToolbar.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Shell/IdeaTabs.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace lindric {

namespace {

constexpr int iconSide = 16;
constexpr int fixedSpace = 12;

// Names are stored untranslated and go through tr() when the buttons are made. The context in
// QT_TRANSLATE_NOOP has to match the one MainToolbar's tr() uses, or the lookup finds nothing.
struct Segment {
    Layout layout;
    const char *name;
    const char *symbol;
};
constexpr Segment segments[] = {
    {Layout::grid, QT_TRANSLATE_NOOP("lindric::MainToolbar", "Grid"), "square.grid.2x2"},
    {Layout::focus, QT_TRANSLATE_NOOP("lindric::MainToolbar", "Focus"), "rectangle.split.2x1"},
    {Layout::compare, QT_TRANSLATE_NOOP("lindric::MainToolbar", "Compare"), "rectangle.split.3x1"},
};

// Leaves the button without an icon. The symbol's name is kept in a dynamic property, from which
// refresh makes the icon in the current tint.
QToolButton *toolButton(const QString &text, const QString &symbol, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setAutoRaise(true);
    // Reachable with Tab, but a mouse click does not take the keyboard focus away from where it
    // was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setProperty("symbol", symbol);
    return button;
}

} // namespace

MainToolbar::MainToolbar(Library *library, QWidget *parent) : QWidget(parent), m_library(library)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // This stretch and the one after the tabs share the free space, which centres the tabs in the
    // room left of the buttons.
    row->addStretch(1);
    m_tabs = new IdeaTabs(library, this);
    row->addWidget(m_tabs);
    row->addStretch(1);

    m_newSession = toolButton(tr("New Session"), QStringLiteral("plus"), this);
    m_newSession->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_newSession, &QToolButton::clicked, this, [this] {
        if (m_library)
            m_library->newSession(false);
    });
    row->addWidget(m_newSession);

    m_spacer = new QWidget(this);
    m_spacer->setFixedWidth(fixedSpace);
    row->addWidget(m_spacer);

    m_picker = new QWidget(this);
    m_picker->setAccessibleName(tr("Layout"));
    m_picker->setToolTip(layoutHelp());
    auto *pickerRow = new QHBoxLayout(m_picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    for (const Segment &segment : segments) {
        QToolButton *button = toolButton(tr(segment.name), QString::fromLatin1(segment.symbol), m_picker);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(layoutHelp());
        // The button's ID is the layout's enum value, so the click handler can cast it straight
        // back and layoutSegment can look it up.
        m_segments->addButton(button, int(segment.layout));
        pickerRow->addWidget(button);
    }
    // idClicked comes from a user's click and not from setChecked, so refresh can check a segment
    // without calling setLayout again.
    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_library)
            m_library->setLayout(Layout(id));
    });
    row->addWidget(m_picker);

    m_result = toolButton(tr("Result"), QStringLiteral("sidebar.right"), this);
    m_result->setCheckable(true);
    m_result->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_result->setToolTip(resultHelp());
    // clicked rather than toggled, for the same reason: setChecked in refresh must not write back
    // to the Library.
    connect(m_result, &QToolButton::clicked, this, [this](bool checked) {
        if (m_library)
            m_library->setShowingResult(checked);
    });
    row->addWidget(m_result);

    if (library) {
        for (auto signal : {&Library::projectsChanged, &Library::scopeChanged, &Library::layoutChanged,
                            &Library::closedIdeasChanged, &Library::isShowingResultChanged})
            connect(library, signal, this, &MainToolbar::scheduleRefresh);
    }
    connect(&Theme::shared(), &Theme::changed, this, &MainToolbar::scheduleRefresh);
    // Run at once so that icons and visibility are right before the first queued refresh.
    refresh();
}

// Gives null for a number that is no segment's ID.
QToolButton *MainToolbar::layoutSegment(int layout) const
{
    return qobject_cast<QToolButton *>(m_segments->button(layout));
}

QString MainToolbar::newSessionHelp(bool canReopen)
{
    if (!canReopen)
        return Shortcuts::hint(tr("New session"), Shortcuts::Command::newSession);
    return tr("New session (%1), or reopen a closed one (%2)")
        .arg(Shortcuts::text(Shortcuts::key(Shortcuts::Command::newSession)),
             Shortcuts::text(Shortcuts::key(Shortcuts::Command::reopenClosed)));
}

QString MainToolbar::layoutHelp()
{
    return tr("Grid: every session. Focus: one, with its result (%1). Compare: results side by side (%2).")
        .arg(Shortcuts::text(Shortcuts::key(Shortcuts::Command::focusIdea)),
             Shortcuts::text(Shortcuts::key(Shortcuts::Command::compare)));
}

QString MainToolbar::resultHelp()
{
    return Shortcuts::hint(tr("Show or hide the result"), Shortcuts::Command::toggleResult);
}

void MainToolbar::scheduleRefresh()
{
    m_refreshSoon.request();
}

void MainToolbar::refresh()
{
    const QColor tint = Theme::color(this, SemanticColor::label);
    // The search is recursive, so it also reaches the segments inside m_picker.
    for (QToolButton *button : findChildren<QToolButton *>())
        button->setIcon(Symbols::icon(button->property("symbol").toString(), tint));
    // Without a Library only New Session stays visible, and its click does nothing.
    if (!m_library) {
        m_tabs->hide();
        m_spacer->hide();
        m_picker->hide();
        m_result->hide();
        return;
    }
    const std::vector<Idea> ideas = m_library->ideasInScope();
    const Layout shown = m_library->shownLayout();

    // One idea in focus gives no tabs, two give both. When the strip is hidden, the empty list
    // also deletes its tabs, so they do not go on following ideas.
    const bool showsTabs = shown == Layout::focus && ideas.size() >= 2;
    if (showsTabs)
        m_tabs->setIdeas(ideas);
    else
        m_tabs->setIdeas({});
    m_tabs->setVisible(showsTabs);

    refreshMenu();

    const bool hasIdeas = !ideas.empty();
    m_spacer->setVisible(hasIdeas);
    m_picker->setVisible(hasIdeas);
    // The segment can be used without a null check because the constructor adds one for each entry
    // of segments, compare included.
    layoutSegment(int(Layout::compare))->setVisible(m_library->canCompare());
    if (QAbstractButton *segment = m_segments->button(int(shown)))
        segment->setChecked(true);
    m_result->setVisible(hasIdeas && shown == Layout::focus);
    m_result->setChecked(m_library->isShowingResult());
}

void MainToolbar::refreshMenu()
{
    const std::vector<ClosedIdea> reopenable = m_library->reopenable();
    m_newSession->setToolTip(newSessionHelp(!reopenable.empty()));
    // With nothing to reopen, the button loses its menu and goes back to being a plain one.
    if (reopenable.empty()) {
        delete m_newSession->menu();
        m_newSession->setMenu(nullptr);
        m_newSession->setPopupMode(QToolButton::DelayedPopup);
        return;
    }
    QMenu *menu = m_newSession->menu();
    if (!menu) {
        menu = new QMenu(m_newSession);
        m_newSession->setMenu(menu);
    }
    m_newSession->setPopupMode(QToolButton::MenuButtonPopup);
    // The menu object is reused. clear() deletes the actions it owns, and their connections go
    // with them, so old entries cannot fire.
    menu->clear();
    menu->addSection(tr("Reopen"));
    // Eight closed ideas give five entries, two give two; the search entry below leads to the
    // rest.
    const int shownCount = std::min(int(reopenable.size()), reopenShown);
    for (int i = 0; i < shownCount; ++i) {
        // The handler runs long after the local list is gone, so it captures its own copy.
        const ClosedIdea closed = reopenable[size_t(i)];
        // Menus read a single & as a shortcut marker. "R&D" is passed as "R&&D" and shows as
        // "R&D".
        QAction *item = menu->addAction(QString(closed.idea.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        connect(item, &QAction::triggered, this, [this, closed] {
            if (m_library)
                m_library->reopen(closed);
        });
    }
    QAction *search = menu->addAction(tr("Search Closed Sessions…"));
    connect(search, &QAction::triggered, this, [this] {
        if (m_library)
            m_library->setShowingGoTo(true);
    });
}

} // namespace lindric
