/*
 * Lays out the first-run screen as one centred column over a backdrop and forwards what the user
 * does there to the library. An agent row's request goes to run(), which opens a setup sheet; when
 * that sheet finishes, sheetClosed() frees the slot and has the agents detected again. m_running
 * is the gate that keeps it to one sheet at a time. Buttons and folder drops call the library
 * directly, each after checking that it still exists.
 */
#include "App/Views/Onboarding/OnboardingView.h"

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Views/Onboarding/AgentRow.h"
#include "App/Views/Onboarding/SetupTerminal.h"
#include "App/Views/Shell/DroppedFolders.h"
#include "App/Views/Shell/Shortcuts.h"

#include "LindricCore/AppInfo.h"
#include "LindricDesign/Components/Backdrop.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int columnWidth = 560;

// The agent rows on one glass card, a divider inset from the leading edge
// between two rows.
class AgentList : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints the card and lines beneath the rows. Colours are looked up on every paint, so the
    // list stores none that a theme change would leave stale.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Look look = Theme::look(this);
        GlassSurface::paint(painter, Shapes::card().path(QRectF(rect())), GlassSurface::Kind::regular, look);
        // Direct children come in creation order, which is also the layout order, so neighbours in
        // this list are neighbours on screen. The layout itself is no widget and is not found.
        const QList<QWidget *> rows = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        const QColor separator = Palette::semantic(SemanticColor::separator, look);
        // Stops one short of the end, so three rows get two lines and one row or none gets no
        // line.
        for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
            // QRect's bottom() is the last pixel inside the row, so one more is where the next row
            // begins. A row at 0 with height 50 has bottom() 49 and y 50, and its line runs from
            // 49.5 to 50.5, centred on the edge.
            const int y = rows.at(i)->geometry().bottom() + 1;
            painter.fillRect(QRectF(Spacing::l, y - 0.5, width() - Spacing::l, 1), separator);
        }
    }
};

QLabel *centredLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    textStyle(label, style);
    return label;
}

} // namespace

QString OnboardingView::taglineText()
{
    return tr("Try ideas side by side. Keep the one you like.");
}

QString OnboardingView::waysInText()
{
    return tr("Websites, videos, 3D prints, decks: any project folder works. Or drop one here.");
}

QString OnboardingView::usageText()
{
    return tr("Sends anonymous usage counts, never your prompts, files or project names. You can turn this off in "
              "Settings.");
}

OnboardingView::OnboardingView(Library *library, QWidget *parent) : QWidget(parent), m_library(library)
{
    // Without this Qt delivers none of the drag and drop events handled below.
    setAcceptDrops(true);
    // In no layout: resizeEvent() sizes it, and lower() keeps it behind the column.
    m_backdrop = new Backdrop(Theme::shared().color(SystemColor::blue), this);
    m_backdrop->lower();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(this);
    // Wrapped lines get their height from a known width.
    column->setFixedWidth(columnWidth);
    // Equal stretches above and below keep the column centred vertically as the window grows.
    outer->addStretch(1);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto *blocks = new QVBoxLayout(column);
    const int padding = int(Spacing::xxl);
    blocks->setContentsMargins(padding, padding, padding, padding);
    blocks->setSpacing(int(Spacing::xl));

    auto *heading = new QVBoxLayout;
    heading->setSpacing(int(Spacing::s));
    heading->addWidget(centredLabel(AppInfo::appName(), TextStyle::display, column));
    m_tagline = centredLabel(taglineText(), TextStyle::heading, column);
    heading->addWidget(m_tagline);
    blocks->addLayout(heading);

    auto *list = new AgentList(column);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    // The divider position in AgentList assumes that rows touch, so a gap here would put the lines
    // off the middle.
    rows->setSpacing(0);
    // Goes through all cases of AgentKind, so a new agent gets its row without a change here. Each
    // row must be a direct child of the list, or no divider is drawn for it.
    for (AgentKind agent : allCases<AgentKind>()) {
        auto *row = new AgentRow(library, agent, list);
        connect(row, &AgentRow::runRequested, this, &OnboardingView::run);
        rows->addWidget(row);
        m_rows.append(row);
    }
    blocks->addWidget(list);

    auto *ways = new QVBoxLayout;
    ways->setSpacing(int(Spacing::s));
    m_openFolder = new GlassButton(tr("Open a folder…"), GlassButton::Style::prominentGlass, column);
    m_openFolder->setControlSize(GlassButton::ControlSize::large);
    // The menu's "Open Folder…" owns the key; a second binding would silence both.
    m_openFolder->setToolTip(Shortcuts::hint(tr("Open Folder…"), Shortcuts::Command::openFolder));
    ways->addWidget(m_openFolder, 0, Qt::AlignHCenter);
    ways->addWidget(centredLabel(waysInText(), TextStyle::detail, column));
    ways->addSpacing(int(Spacing::xs));
    m_quick = new GlassButton(tr("Start a session without a project"), GlassButton::Style::borderless, column);
    ways->addWidget(m_quick, 0, Qt::AlignHCenter);
    blocks->addLayout(ways);

    // Without analytics m_usage stays null, so callers of usageNotice() must check it.
    if (Analytics::isAvailable()) {
        m_usage = centredLabel(usageText(), TextStyle::detail, column);
        blocks->addWidget(m_usage);
    }

    // The library is held weakly and may go before this view, so both handlers check it at the
    // click.
    connect(m_openFolder, &GlassButton::clicked, this, [this] {
        if (m_library)
            m_library->showOpenPanel();
    });
    connect(m_quick, &GlassButton::clicked, this, [this] {
        if (m_library)
            m_library->openQuickSessions();
    });
    connect(&Theme::shared(), &Theme::changed, this, &OnboardingView::refreshColors);
    // Called last, since it needs the backdrop and the tagline to exist.
    refreshColors();
}

// The tagline's palette stores a fixed colour, not a link to the theme, so it has to be written
// again after each theme change. Only WindowText is replaced; the other roles stay as they were.
void OnboardingView::refreshColors()
{
    m_backdrop->setTint(Theme::shared().color(SystemColor::blue));
    QPalette palette = m_tagline->palette();
    palette.setColor(QPalette::WindowText, Theme::color(m_tagline, SemanticColor::secondaryLabel));
    m_tagline->setPalette(palette);
}

void OnboardingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_backdrop->setGeometry(rect());
}

// A request made while a sheet is open is dropped, not queued. The sheet's parent is the top-level
// window, so its modality covers the whole window and not just this view.
void OnboardingView::run(const SetupCommand &command)
{
    if (m_running || !m_library)
        return;
    m_running = command;
    m_sheet = new SetupTerminal(m_library, command, window());
    connect(m_sheet, &QDialog::finished, this, &OnboardingView::sheetClosed);
    m_sheet->open();
}

// Runs inside the sheet's own finished signal, so the sheet is deleted later and not on the spot.
// Clearing both members lets run() open the next one.
void OnboardingView::sheetClosed()
{
    m_running.reset();
    if (m_sheet)
        m_sheet->deleteLater();
    m_sheet = nullptr;
    // What was installed or signed in is learned only from a new detection.
    if (m_library) {
        auto detecting = m_library->detectAgents();
    }
}

// Any URL is accepted at this stage, even a file's; whether there is a folder among them is
// settled only in dropEvent().
void OnboardingView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void OnboardingView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void OnboardingView::dropEvent(QDropEvent *event)
{
    // File managers send folder links without a trailing "/": whether a
    // dropped item is a folder is asked of the file system.
    const QStringList folders = DroppedFolders::folders(event->mimeData()->urls());
    // Ignoring the event tells the drag's source that nothing was taken, as when only files were
    // dropped.
    if (folders.isEmpty() || !m_library) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The first folder to open makes the root view leave this screen.
    auto opening = DroppedFolders::open(m_library, folders);
}

} // namespace lindric
