/*
 * Shows an idea's status and current result in one row, with controls that change the session or
 * hand the result to the desktop. The lock and reload buttons only write to the session; refresh()
 * reads it back and sets the widgets from it. refresh() runs once in the constructor, then through
 * m_next when the library's sessions or the theme change. The ask buttons are rebuilt only when
 * the result differs from m_shownResult.
 */
#include "App/Views/Focus/ResultBar.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Focus/AskAgentButtons.h"
#include "App/Views/Focus/BarButton.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Desktop/Desktop.h"
#include "ResultKit/View/VideoResult.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace lindric {

ResultBar::ResultBar(Library *library, const QUuid &ideaID, std::shared_ptr<VideoLink> video, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID), m_video(std::move(video))
{
    setFixedHeight(int(Metrics::tileHeaderHeight));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(int(Spacing::m), 0, int(Spacing::s), 0);
    m_row->setSpacing(int(Spacing::s));

    m_dot = new StatusDot(Status::idle, Metrics::statusDot, true, this);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    textStyle(m_status, TextStyle::bodyStrong);
    m_row->addWidget(m_dot);
    m_row->addWidget(m_status);
    m_row->addSpacing(int(Spacing::l));
    // The stretch takes the spare width, which keeps the status at the left and the label and
    // controls at the right.
    m_row->addStretch(1);

    m_label = new ElidedLabel(this);
    m_label->setElideMode(Qt::ElideMiddle);
    m_label->setFont(TextStyles::font(TextStyle::mono));
    m_row->addWidget(m_label, 0);

    m_lock = barButton(tr("Lock Result"), QStringLiteral("lock.open"), lockHelp(false), this);
    m_reload = barButton(tr("Reload"), QStringLiteral("arrow.clockwise"),
                            Shortcuts::hint(tr("Reload"), Shortcuts::Command::reloadResult), this);
    m_show = barButton(tr("Show in Files"), QStringLiteral("folder"), tr("Show in Files"), this);
    m_browser = barButton(tr("Open in Browser"), QStringLiteral("safari"), tr("Open in Browser"), this);
    for (QWidget *control : {static_cast<QWidget *>(m_lock), static_cast<QWidget *>(m_reload),
                             static_cast<QWidget *>(m_show), static_cast<QWidget *>(m_browser)})
        m_row->addWidget(control);

    // Only the session's flag changes here; the symbol and the tooltip follow when refresh() reads
    // it back.
    connect(m_lock, &GlassButton::clicked, this, [this] {
        if (m_session)
            m_session->setLocksResult(!m_session->locksResult());
    });
    connect(m_reload, &GlassButton::clicked, this, [this] {
        // A reload is just a step of the session's counter, say from 4 to 5; the bar itself loads
        // nothing.
        if (m_session)
            m_session->setRevision(m_session->revision() + 1);
    });
    // Both buttons share one slot, which chooses by the result's URL; refresh() shows at most one
    // of them.
    connect(m_show, &GlassButton::clicked, this, &ResultBar::showOutside);
    connect(m_browser, &GlassButton::clicked, this, &ResultBar::showOutside);

    if (library)
        connect(library, &Library::sessionsChanged, this, [this] { m_next.request(); });
    connect(&Theme::shared(), &Theme::changed, this, [this] { m_next.request(); });
    refresh();
}

ResultBar::~ResultBar() = default;

QString ResultBar::lockHelp(bool locked)
{
    return locked ? tr("Unlock: show new results as they arrive") : tr("Lock: keep showing this result");
}

QString ResultBar::revealedPath(const QString &file)
{
    QString path = QDir::cleanPath(file);
    // Climbs to the nearest ancestor that exists: if /a/b/c.png and /a/b are both gone but /a is
    // there, the answer is /a. A path that is its own parent, such as the root, ends the loop.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

bool ResultBar::opensInBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString ResultBar::statusText() const { return m_status->text(); }

// isVisible() is also false while a parent is hidden, so this is empty until the bar itself is on
// screen, even when a result is set.
QString ResultBar::labelText() const { return m_label->isVisible() ? m_label->text() : QString(); }

void ResultBar::refresh()
{
    // The session is looked up afresh on each run because the library may have gained or lost it.
    // Without one the bar reads as idle with no result.
    m_session.follow(m_library ? m_library->session(m_ideaID) : nullptr);
    const Look look = Theme::look(this);
    const Status status = toStatus(m_session ? m_session->status() : IdeaStatus::idle);
    m_dot->setStatus(status);
    m_status->setText(word(status));
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, Palette::semantic(SemanticColor::label, look));
    m_status->setPalette(palette);
    m_label->setColor(Palette::semantic(SemanticColor::secondaryLabel, look));

    const std::optional<ResultTarget> result = m_session ? m_session->result() : std::nullopt;
    // Comparing first keeps the ask buttons, and their saving flag, through refreshes for a new
    // status or theme. Rebuilding them each time would offer enabled buttons while a save is still
    // running.
    if (result != m_shownResult) {
        delete m_ask;
        m_ask = nullptr;
        if (result) {
            m_ask = new AskAgentButtons(m_library, m_ideaID, m_session, *result, m_video, this);
            // The place is found from the label, so the ask buttons always land between it and the
            // lock button. A view without buttons is hidden, and the layout then leaves no gap for
            // it.
            m_row->insertWidget(m_row->indexOf(m_label) + 1, m_ask);
            m_ask->setVisible(!m_ask->buttons().isEmpty());
        }
        m_shownResult = result;
    }
    m_label->setVisible(result.has_value());
    m_label->setText(result ? result->label() : QString());
    m_label->setToolTip(result ? result->label() : QString());

    const bool locked = m_session && m_session->locksResult();
    m_lock->setVisible(result.has_value());
    m_lock->setSymbol(locked ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"));
    m_lock->setToolTip(lockHelp(locked));
    m_reload->setVisible(result.has_value());
    // A local file gets the folder button and an http or https address the browser button; another
    // scheme gets neither.
    m_show->setVisible(result && result->url().isLocalFile());
    m_browser->setVisible(result && !result->url().isLocalFile() && opensInBrowser(result->url()));
    update();
}

void ResultBar::showOutside()
{
    // Reads the session's result rather than m_shownResult, so a click acts on the current one
    // even while a refresh is pending.
    const std::optional<ResultTarget> result = m_session ? m_session->result() : std::nullopt;
    if (!result)
        return;
    if (result->url().isLocalFile())
        Desktop::reveal(revealedPath(result->url().toLocalFile()));
    else
        Desktop::openWebAddress(result->url());
}

void ResultBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Child widgets paint after their parent, so the capsule lies behind the dot, the texts and
    // the buttons.
    GlassSurface::paintCapsule(p, QRectF(rect()), GlassSurface::Kind::regular, Theme::look(this));
}

} // namespace lindric
