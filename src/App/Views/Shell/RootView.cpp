/*
 * Keeps one of two base widgets in a stacked layout, the onboarding screen or the splitter, with
 * the notice bar and palette as loose children above it. refreshBase and refreshPalette compare
 * the Library's state with the widgets that exist and build or delete on a difference, so a null
 * pointer doubles as "not built". The constructor runs both directly for the first state; later
 * signals go through the next-turn requests.
 */
#include "App/Views/Shell/RootView.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Onboarding/ClaudeTrustSheet.h"
#include "App/Views/Onboarding/OnboardingView.h"
#include "App/Views/Onboarding/SetupTerminal.h" // OnboardingView.h holds a QPointer to it
#include "App/Views/Palette/GoToPaletteOverlay.h"
#include "App/Views/Shell/MainArea.h"
#include "App/Views/Shell/NoticeBar.h"
#include "App/Views/Shell/Sidebar.h"
#include "LindricDesign/Tokens/Metrics.h"

#include <QSplitter>
#include <QStackedLayout>

namespace lindric {

RootView::RootView(Library &library, QWidget *parent) : RootView(library, NoticeBar::standardLife, parent) {}

RootView::RootView(Library &library, std::chrono::milliseconds noticeLife, QWidget *parent)
    : QWidget(parent), m_library(&library)
{
    setMinimumSize(Metrics::windowMinimum.toSize());
    m_base = new QStackedLayout(this);
    // Made before the first refreshBase, which places and raises the bar without a null check.
    m_notice = new NoticeBar(&library, this, noticeLife);
    connect(&library, &Library::projectsChanged, this, [this] { m_baseSoon.request(); });
    connect(&library, &Library::isShowingGoToChanged, this, [this] { m_paletteSoon.request(); });
    ClaudeTrustSheet::watch(library, this);
    refreshBase();
    refreshPalette();
}

RootView::~RootView() = default;

ClaudeTrustSheet *RootView::trustSheet() const
{
    // Looked up on each call, since the sheet comes and goes by itself and a stored pointer could
    // dangle; null when there is none.
    return findChild<ClaudeTrustSheet *>(QString(), Qt::FindDirectChildrenOnly);
}

void RootView::refreshBase()
{
    // A Library that is gone counts as one without projects.
    const bool hasProjects = m_library && !m_library->projects().empty();
    if (hasProjects && !m_splitter) {
        delete m_onboarding;
        m_onboarding = nullptr;
        m_splitter = new QSplitter(Qt::Horizontal, this);
        m_splitter->setChildrenCollapsible(false);
        m_sidebar = new Sidebar(m_library, m_splitter);
        m_sidebar->setMinimumWidth(int(Metrics::sidebarWidth.min));
        m_sidebar->setMaximumWidth(int(Metrics::sidebarWidth.max));
        m_mainArea = new MainArea(m_library, m_splitter);
        m_splitter->addWidget(m_sidebar);
        m_splitter->addWidget(m_mainArea);
        m_splitter->setStretchFactor(0, 0);
        m_splitter->setStretchFactor(1, 1);
        const int ideal = int(Metrics::sidebarWidth.ideal);
        // The floor of 1 keeps the second size positive in a narrow view: were the ideal 240 and
        // the width 200, it would be 1, not -40.
        m_splitter->setSizes({ideal, qMax(1, width() - ideal)});
        m_base->addWidget(m_splitter);
        m_base->setCurrentWidget(m_splitter);
    } else if (!hasProjects && !m_onboarding) {
        // The sidebar and main area are the splitter's children and go with it, so their pointers
        // are only cleared.
        delete m_splitter;
        m_splitter = nullptr;
        m_sidebar = nullptr;
        m_mainArea = nullptr;
        m_onboarding = new OnboardingView(m_library, this);
        m_base->addWidget(m_onboarding);
        m_base->setCurrentWidget(m_onboarding);
    }
    // The layers stay in their order over a new base: the notice bar, then the palette.
    m_notice->place();
    m_notice->raise();
    if (m_palette)
        m_palette->raise();
}

void RootView::refreshPalette()
{
    const bool showing = m_library && m_library->isShowingGoTo();
    if (showing && !m_palette) {
        m_palette = new GoToPaletteOverlay(m_library, this);
    } else if (!showing && m_palette) {
        delete m_palette;
        m_palette = nullptr;
    }
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bar is not in the layout, so nothing else moves it when the view changes size.
    m_notice->place();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_notice->restartLife();
}

} // namespace lindric
