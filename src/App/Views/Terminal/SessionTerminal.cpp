/*
 * Builds one idea's terminal view and keeps it in step with the library and the idea's session.
 * Signals do not patch single widgets: they request a refresh on the next turn, which reads the
 * state afresh and sets the notice line, the hosted terminal, the restart bar and the keyboard
 * wish together. An agent is started from here in two ways, by the restart button and by the first
 * showing in a visible window, and both go through the library's activate().
 */
#include "App/Views/Terminal/SessionTerminal.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Terminal/TerminalHost.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

namespace {

// Used both around the terminal and around the restart bar, so the bar's edges line up with the
// terminal's.
constexpr int kMargin = 8;
constexpr int kBarHeight = 36;

// The floating bar behind "Start Again": a capsule of regular glass.
class RestartBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        GlassSurface::paintCapsule(p, QRectF(rect()), GlassSurface::Kind::regular, Theme::look(this));
    }
};

} // namespace

QString SessionTerminal::notRunningText(const QString &agentName)
{
    return tr("%1 isn't running").arg(agentName);
}

SessionTerminal::SessionTerminal(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_needsYou = new QWidget(this);
    auto *line = new QHBoxLayout(m_needsYou);
    line->setContentsMargins(12, 4, 12, 4);
    line->setSpacing(6);
    m_needsYouIcon = new QLabel(m_needsYou);
    m_needsYouText = new QLabel(m_needsYou);
    m_needsYouText->setTextFormat(Qt::PlainText);
    m_needsYouText->setWordWrap(true);
    textStyle(m_needsYouText, TextStyle::detail);
    line->addWidget(m_needsYouIcon, 0, Qt::AlignTop);
    line->addWidget(m_needsYouText, 1);
    m_needsYou->hide();
    column->addWidget(m_needsYou);

    auto *hostBox = new QWidget(this);
    auto *hostMargin = new QVBoxLayout(hostBox);
    hostMargin->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_host = new TerminalHost(hostBox);
    hostMargin->addWidget(m_host);
    column->addWidget(hostBox, 1);

    // Deliberately not added to the column: the bar floats over the terminal, so showing it does
    // not resize the terminal. Its position is therefore set by hand in placeRestartBar().
    m_restartBar = new RestartBar(this);
    auto *bar = new QHBoxLayout(m_restartBar);
    bar->setContentsMargins(12, 0, 4, 0);
    bar->setSpacing(8);
    m_restartText = new QLabel(m_restartBar);
    m_restartText->setTextFormat(Qt::PlainText);
    textStyle(m_restartText, TextStyle::detail);
    m_startAgain = new GlassButton(tr("Start Again"), GlassButton::Style::prominentGlass, m_restartBar);
    bar->addWidget(m_restartText, 1);
    bar->addSpacing(8);
    bar->addWidget(m_startAgain);
    m_restartBar->setFixedHeight(kBarHeight);
    m_restartBar->hide();

    // The idea is looked up at the click, so a click after the idea or the library has gone does
    // nothing.
    connect(m_startAgain, &GlassButton::clicked, this, [this] {
        if (const auto found = idea(); found && m_library)
            m_library->activate(*found);
    });
    // The host calls this only for mouse focus. Focus that Qt moves by itself must not change the
    // library's selection.
    m_host->onFocus = [this] {
        if (const auto found = idea(); found && m_library)
            m_library->select(*found);
    };
    connect(m_host, &TerminalHost::enteredWindow, this, &SessionTerminal::entered);

    if (m_library) {
        connect(m_library, &Library::draftChanged, this, &SessionTerminal::scheduleRefresh);
        connect(m_library, &Library::isShowingGoToChanged, this, &SessionTerminal::scheduleRefresh);
        connect(m_library, &Library::folderOpenerChanged, this, &SessionTerminal::scheduleRefresh);
        connect(m_library, &Library::sessionsChanged, this, &SessionTerminal::scheduleRefresh);
        connect(m_library, &Library::projectsChanged, this, &SessionTerminal::scheduleRefresh);
    }
    connect(&Theme::shared(), &Theme::changed, this, &SessionTerminal::scheduleRefresh);
    // Run directly, so the widgets are filled in before the constructor returns instead of one
    // turn later.
    refresh();
}

SessionTerminal::~SessionTerminal() = default;

// Gives nothing when the library is gone or no longer stores the idea; callers must check before
// using it.
std::optional<Idea> SessionTerminal::idea() const
{
    return m_library ? m_library->storedIdea(m_ideaID) : std::nullopt;
}

// The wish is stored and applied at once through refresh(), which may still hold it back while the
// user is typing.
void SessionTerminal::setTakesFocus(bool takesFocus)
{
    if (m_takesFocus == takesFocus)
        return;
    m_takesFocus = takesFocus;
    refresh();
}

void SessionTerminal::scheduleRefresh()
{
    m_next.request();
}

// A session that is merely stopped, with neither a failure nor a detail, shows no bar. Preparing
// counts as not stopped, so the bar goes away as soon as a restart is being prepared.
bool SessionTerminal::showsRestartBar() const
{
    if (!m_session)
        return false;
    return !m_session->isRunning() && !m_session->isPreparing()
           && (m_session->status() == IdeaStatus::failed || m_session->detail().has_value());
}

// The session's own detail wins; otherwise the text names the idea's agent. The fixed agent kind
// only serves a caller that asks when the idea is no longer stored, since refresh() returns before
// that case.
QString SessionTerminal::restartText() const
{
    if (!m_session)
        return {};
    if (m_session->detail())
        return *m_session->detail();
    const auto found = idea();
    return notRunningText(displayName(found ? found->agent : AgentKind::claude));
}

// An empty result doubles as the signal to hide the line, so the status without a detail shows
// nothing.
QString SessionTerminal::needsYouText() const
{
    if (!m_session || m_session->status() != IdeaStatus::needsYou || !m_session->detail())
        return {};
    return *m_session->detail();
}

void SessionTerminal::refresh()
{
    // Has to come first: the helpers below read m_session. Looking the session up each time also
    // picks up one that was created or replaced since the last refresh.
    m_session.follow(m_library ? m_library->session(m_ideaID) : nullptr);
    const auto found = idea();
    if (!m_session || !found) {
        m_needsYou->hide();
        m_restartBar->hide();
        // Lowering the wish matters for later: the host reacts only to a change from false to
        // true, so a session that comes back can ask for the keyboard again.
        m_host->setTakesFocus(false);
        update();
        return;
    }
    // Repeating this with the same view is harmless when it is visible in some window. If it is
    // not, the host claims it, so a refresh can also bring a parked view back.
    m_host->setTerminalView(m_session->terminal().view());

    const Look look = Theme::look(this);
    const QColor orange = color(Status::needsYou, look);
    const QString needs = needsYouText();
    if (!needs.isEmpty()) {
        QPalette palette = m_needsYouText->palette();
        palette.setColor(QPalette::WindowText, orange);
        m_needsYouText->setPalette(palette);
        m_needsYouText->setText(needs);
        const int lineHeight = m_needsYouText->fontMetrics().lineSpacing();
        // Limits the wrapped notice to two lines, for example 30 px at a line spacing of 15, so a
        // long message cannot push the terminal down further.
        m_needsYouText->setMaximumHeight(2 * lineHeight);
        const double side = Symbols::sideForFontSize(m_needsYouText->font().pixelSize());
        m_needsYouIcon->setPixmap(
            Symbols::pixmap(QStringLiteral("exclamationmark.bubble"), orange, side, devicePixelRatioF()));
    }
    m_needsYou->setVisible(!needs.isEmpty());

    const bool stopped = showsRestartBar();
    if (stopped) {
        m_restartText->setText(restartText());
        m_startAgain->setToolTip(tr("Start %1 again, where it left off").arg(displayName(found->agent)));
        // Placed and raised before it is made visible, so it appears in its spot and above the
        // terminal.
        placeRestartBar();
        m_restartBar->raise();
    }
    m_restartBar->setVisible(stopped);

    // m_takesFocus keeps the wish while typing masks it. The first refresh after typing ends turns
    // the host's value from false to true, and that rise asks for the keyboard.
    m_host->setTakesFocus(m_takesFocus && !(m_library && m_library->isTyping()));
    update();
}

void SessionTerminal::entered()
{
    // One turn later: the show may come from inside a Library operation whose
    // idea is not finished yet; hasRun is read again then.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the turn in between may have hidden this view or removed the
        // library. If the view itself is destroyed, the timer's context cancels the call.
        if (!m_library || !isVisible())
            return;
        IdeaSession *session = m_library->session(m_ideaID);
        const auto found = idea();
        // Only an idea whose agent has not run is started by being shown. One that ran and stopped
        // waits for the button, so switching layouts does not relaunch it.
        if (session && found && !session->hasRun())
            m_library->activate(*found);
    });
}

void SessionTerminal::placeRestartBar()
{
    // In a 400 by 300 view the bar sits at x 8, y 300 - 8 - 36 = 256 and is 384 wide. Below 16 px
    // of width the result is held at zero instead of going negative.
    m_restartBar->setGeometry(kMargin, height() - kMargin - kBarHeight, std::max(0, width() - 2 * kMargin),
                              kBarHeight);
}

void SessionTerminal::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the bar, so each resize must.
    placeRestartBar();
}

void SessionTerminal::setPaintsBackground(bool paints)
{
    m_paintsBackground = paints;
    update();
}

void SessionTerminal::paintEvent(QPaintEvent *)
{
    if (!m_paintsBackground)
        return;
    QPainter p(this);
    // The palette colour is the fallback without a session. With one, the terminal's own
    // background fills the margin around the host, so no frame shows between them.
    QColor background = palette().color(QPalette::Base);
    if (m_session)
        background = m_session->terminal().backgroundColor();
    p.fillRect(rect(), background);
}

} // namespace lindric
