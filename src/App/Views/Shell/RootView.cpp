#include "App/Views/Shell/RootView.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Palette/GoToPaletteOverlay.h"
#include "App/Views/Shell/EmptyState.h"
#include "App/Views/Shell/MainArea.h"
#include "App/Views/Shell/NoticeBar.h"
#include "App/Views/Shell/Sidebar.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Tokens/Metrics.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace lindric {

namespace {

// Holds the trust sheet. Only the queue of waiting launches removes it: a
// request to dismiss it (Escape, the window's close button) changes nothing.
class SheetDialog : public QDialog {
public:
    explicit SheetDialog(QWidget *parent) : QDialog(parent) { setWindowModality(Qt::WindowModal); }

    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

} // namespace

RootView::RootView(Library &library, QWidget *parent) : RootView(library, NoticeBar::standardLife, parent) {}

RootView::RootView(Library &library, std::chrono::milliseconds noticeLife, QWidget *parent)
    : QWidget(parent), m_library(&library)
{
    setMinimumSize(Metrics::windowMinimum.toSize());
    m_base = new QStackedLayout(this);
    m_notice = new NoticeBar(&library, this, noticeLife);
    connect(&library, &Library::projectsChanged, this, [this] { m_baseSoon.request(); });
    connect(&library, &Library::awaitingTrustChanged, this, [this] { m_trustSoon.request(); });
    connect(&library, &Library::isShowingGoToChanged, this, [this] { m_paletteSoon.request(); });
    refreshBase();
    refreshTrust();
    refreshPalette();
}

RootView::~RootView()
{
    // The sheet is a window of its own: drop it with the view.
    delete m_trustSheet;
}

void RootView::refreshBase()
{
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
        m_splitter->setSizes({ideal, qMax(1, width() - ideal)});
        m_base->addWidget(m_splitter);
        m_base->setCurrentWidget(m_splitter);
    } else if (!hasProjects && !m_onboarding) {
        delete m_splitter;
        m_splitter = nullptr;
        m_sidebar = nullptr;
        m_mainArea = nullptr;
        m_onboarding = makeOnboarding();
        m_base->addWidget(m_onboarding);
        m_base->setCurrentWidget(m_onboarding);
    }
    m_notice->place();
    if (m_palette)
        m_palette->raise();
}

QWidget *RootView::makeOnboarding()
{
    auto *screen = new QWidget(this);
    auto *column = new QVBoxLayout(screen);
    column->addWidget(new EmptyState(tr("Try ideas side by side. Keep the one you like."), QStringLiteral("folder"),
                                     tr("Websites, videos, 3D prints, decks: any project folder works."), screen),
                      1);
    auto *open = new GlassButton(tr("Open a folder…"), GlassButton::Style::prominentGlass, screen);
    connect(open, &QAbstractButton::clicked, this, [this] {
        if (m_library)
            m_library->showOpenPanel();
    });
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return screen;
}

void RootView::refreshTrust()
{
    const bool waiting = m_library && !m_library->awaitingTrust().empty();
    if (waiting && !m_trustSheet) {
        m_trustSheet = new SheetDialog(this);
        auto *column = new QVBoxLayout(m_trustSheet);
        auto *text = new QLabel(tr("Claude Code needs to trust this folder once."), m_trustSheet);
        column->addWidget(text);
        m_trustSheet->open();
    } else if (!waiting && m_trustSheet) {
        delete m_trustSheet;
        m_trustSheet = nullptr;
    }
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
    m_notice->place();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_notice->restartLife();
}

} // namespace lindric
