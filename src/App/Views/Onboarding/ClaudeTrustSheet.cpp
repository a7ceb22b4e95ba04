/*
 * Runs `claude` in the library's data folder inside a window-modal dialog and turns the outcome
 * into one answer for the library's trust queue. watch() turns queue changes into show(), opening
 * the dialog fires showEvent(), and that calls begin(), which starts the program and the poll. The
 * poll, the program's exit or failure, the button and Esc all lead to finish(), which passes the
 * answer on and then calls queueChanged() to tear the sheet down. A queue emptied elsewhere
 * reaches queueChanged() through m_next instead. The closing property is the state both paths
 * share, so a finished sheet is never reused.
 */
#include "App/Views/Onboarding/ClaudeTrustSheet.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Onboarding/TerminalCard.h"
#include "App/Views/Terminal/TerminalHost.h"

#include "AgentKit/Claude/ClaudeTrust.h"
#include "AgentKit/Launcher/AgentLauncher.h"
#include "AgentKit/Terminal/AgentTerminal.h"
#include "LindricCore/AppInfo.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int sheetWidth = 560;
constexpr int terminalHeight = 260;

// Marks a sheet that has finished or been told to close: it no longer counts
// as the window's open sheet while it waits to be deleted.
constexpr const char *closingProperty = "lindricTrustSheetClosing";

// Plain text format keeps a translated string from being read as markup. Word wrap makes the
// label's height depend on its width, which showEvent() relies on.
QLabel *plainLabel(TextStyle style, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    textStyle(label, style);
    return label;
}

// A finished sheet stays a child of the window until its deferred deletion runs, so being a child
// is not enough: the closing mark must be unset too. Returns null when a new sheet is needed.
ClaudeTrustSheet *openSheet(QWidget *window)
{
    for (ClaudeTrustSheet *sheet : window->findChildren<ClaudeTrustSheet *>(Qt::FindDirectChildrenOnly)) {
        if (!sheet->property(closingProperty).toBool())
            return sheet;
    }
    return nullptr;
}

} // namespace

QString ClaudeTrustSheet::headingText()
{
    return tr("Let Claude Code work in %1's folders").arg(AppInfo::appName());
}

QString ClaudeTrustSheet::detailText()
{
    return tr("Claude asks once whether to trust the folder that holds every session's copy. Answer Yes below and "
              "new sessions start straight away.");
}

ClaudeTrustSheet::ClaudeTrustSheet(Library *library, QWidget *window)
    : ClaudeTrustSheet(library, Options{}, window)
{
}

ClaudeTrustSheet::ClaudeTrustSheet(Library *library, Options options, QWidget *window)
    : QDialog(window),
      m_library(library),
      m_options(std::move(options)),
      m_terminal(std::make_unique<AgentTerminal>(TerminalEngines::current()))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(headingText());
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    const int padding = int(Spacing::l);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(int(Spacing::m));
    column->addWidget(plainLabel(TextStyle::heading, headingText(), this));
    column->addWidget(plainLabel(TextStyle::detail, detailText(), this));

    auto *card = new TerminalCard(*m_terminal, Shapes::small(), 0, this);
    card->setFixedHeight(terminalHeight);
    m_host = card->host();
    column->addWidget(card);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_ask = new GlassButton(tr("Ask in Each Session"), GlassButton::Style::glass, this);
    m_ask->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_ask);
    column->addLayout(row);
    connect(m_ask, &GlassButton::clicked, this, [this] { finish(true); });

    // The view may be null, and then there is no filter and Esc arrives through reject() alone.
    if (QWidget *view = m_terminal->view())
        view->installEventFilter(this);

    m_poll = new QTimer(this);
    m_poll->setInterval(m_options.pollInterval);
    connect(m_poll, &QTimer::timeout, this, &ClaudeTrustSheet::poll);

    if (m_library) {
        // Never inside the Library's signal: one turn later.
        connect(m_library, &Library::awaitingTrustChanged, this, [this] { m_next.request(); });
    }
}

ClaudeTrustSheet::~ClaudeTrustSheet()
{
    // Gone without finish (the queue emptied elsewhere, the window closed):
    // no `claude` is left running in the data folder, and its end calls nothing.
    m_terminal->onExit = nullptr;
    m_terminal->onFailure = nullptr;
    m_terminal->stop();
}

ClaudeTrustSheet *ClaudeTrustSheet::show(Library &library, QWidget *window)
{
    if (ClaudeTrustSheet *open = openSheet(window))
        return open;
    auto *sheet = new ClaudeTrustSheet(&library, window);
    // open() returns at once instead of running a nested event loop as exec() would. The sheet
    // belongs to the window and deletes itself in queueChanged().
    sheet->open();
    return sheet;
}

// The window is the context of the connection and of both timers, so none of them fires after it
// is gone. The library may go first, hence the QPointer checked inside the lambda.
void ClaudeTrustSheet::watch(Library &library, QWidget *window)
{
    QPointer<Library> watched(&library);
    const auto showIfWaiting = [watched, window] {
        if (watched && !watched->awaitingTrust().empty())
            show(*watched, window);
    };
    QObject::connect(&library, &Library::awaitingTrustChanged, window,
                     [window, showIfWaiting] { QTimer::singleShot(0, window, showIfWaiting); });
    // Covers ideas that were already waiting before the connection above existed, for which no
    // signal would come.
    QTimer::singleShot(0, window, showIfWaiting);
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored; they must neither undo the size nor start anything.
void ClaudeTrustSheet::showEvent(QShowEvent *event)
{
    // The wrapped lines' height at the sheet's one width, not at a guessed one.
    if (!event->spontaneous() && layout()->hasHeightForWidth())
        resize(width(), layout()->totalHeightForWidth(width()));
    QDialog::showEvent(event);
    if (!event->spontaneous())
        begin();
}

// Starts the program at most once, however often the sheet is shown. Without a library it does
// nothing and leaves m_begun false.
void ClaudeTrustSheet::begin()
{
    if (m_begun || !m_library)
        return;
    m_begun = true;
    // Both callbacks are set before start(), so even an immediate end is heard. The exit code is
    // ignored: what counts is whether the folder is trusted now, so a trusted folder gives
    // finish(false) and an untrusted one finish(true).
    m_terminal->onExit = [this](std::optional<int32_t>) { finish(!isTrusted()); };
    m_terminal->onFailure = [this](const QString &) { finish(true); };
    const LaunchPlan plan =
        AgentLauncher::plan(QStringLiteral("claude"), m_library->paths().root(), m_library->paths(), {});
    m_host->setTakesFocus(true);
    m_poll->start();
    m_terminal->start(plan);
}

// Asks again on each call, about the same root folder that `claude` was started for. A library
// that is gone counts as untrusted.
bool ClaudeTrustSheet::isTrusted() const
{
    if (!m_library)
        return false;
    const QString config = m_options.configFile.isEmpty() ? ClaudeTrust::configFile() : m_options.configFile;
    return ClaudeTrust::isTrusted(m_library->paths().root(), config);
}

// A "no" only means not yet, so the program and the timer go on until a later tick or another way
// out.
void ClaudeTrustSheet::poll()
{
    if (isTrusted())
        finish(false);
}

// Does nothing once the queue is empty; closing is then left to queueChanged().
void ClaudeTrustSheet::finish(bool askingPerSession)
{
    // The poll and the end of `claude` can both arrive: only the first counts.
    if (!m_library || m_library->awaitingTrust().empty())
        return;
    m_poll->stop();
    // Cleared before stop(), so that ending the program here cannot come back as a second,
    // untrusted answer.
    m_terminal->onExit = nullptr;
    m_terminal->stop();
    // Marked before the library acts, because launches may join the queue again meanwhile: show()
    // must then open a new sheet, and queueChanged() must close this one.
    setProperty(closingProperty, true);
    m_library->finishTrust(askingPerSession);
    queueChanged();
}

// Can run twice for one sheet, directly from finish() and again through m_next. That is harmless:
// done() is skipped once the sheet is hidden, and repeated deleteLater() calls delete once.
void ClaudeTrustSheet::queueChanged()
{
    // A finished sheet closes even when launches joined the queue again; the
    // next sheet then asks anew.
    const bool finished = property(closingProperty).toBool();
    // More ideas joining an unanswered queue, say two becoming three, leave the sheet open. A
    // library that is gone closes it.
    if (m_library && !m_library->awaitingTrust().empty() && !finished)
        return;
    setProperty(closingProperty, true);
    m_poll->stop();
    m_terminal->onExit = nullptr;
    m_terminal->onFailure = nullptr;
    m_terminal->stop();
    if (isVisible())
        done(QDialog::Accepted);
    deleteLater();
}

// The base class is not called, since it would hide the dialog without an answer for the library.
void ClaudeTrustSheet::reject()
{
    finish(true);
}

void ClaudeTrustSheet::closeEvent(QCloseEvent *event)
{
    // Only the emptied queue closes the sheet.
    event->ignore();
}

bool ClaudeTrustSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminal->view() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Returning true keeps this Esc from `claude`. Esc with a modifier still goes to the
        // terminal.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            finish(true);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace lindric
