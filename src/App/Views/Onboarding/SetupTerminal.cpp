/*
 * Shows one setup command running in a terminal inside a window-modal dialog. The first
 * showEvent() calls begin(), which starts a command directly unless it runs npm; for npm it first
 * waits for NpmPrefixCheck, and checked() turns the finding into an environment and a note before
 * the start. When the program exits the button changes its label, but the sheet stays open so its
 * output can be read. Closing goes through press(), which ends the check and the program before
 * accepting the dialog.
 */
#include "App/Views/Onboarding/SetupTerminal.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Onboarding/TerminalCard.h"
#include "App/Views/Terminal/TerminalHost.h"

#include "AgentKit/Launcher/AgentLauncher.h"
#include "AgentKit/Terminal/AgentTerminal.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace lindric {

namespace {

// A minimum, not a fixed size: the card takes the extra height when the dialog grows.
constexpr QSize terminalArea{640, 360};

// The text can be selected with the mouse, so the command line can be copied out. Lines don't wrap
// unless the caller asks for it.
QLabel *plainLabel(TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textStyle(label, style);
    return label;
}

// Stores the colour as it is now, so it must be called again whenever the theme changes.
void setForeground(QWidget *widget, SemanticColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::color(widget, color));
    widget->setPalette(palette);
}

} // namespace

QString SetupTerminal::redirectedText()
{
    return tr("npm's global folder isn't writable, so this installs into ~/.npm-global.");
}

QString SetupTerminal::missingNpmText()
{
    return tr("npm isn't installed. Install Node.js with npm, then try again.");
}

SetupTerminal::SetupTerminal(Library *library, SetupCommand command, QWidget *parent)
    : SetupTerminal(library, std::move(command), Options{}, parent)
{
}

SetupTerminal::SetupTerminal(Library *library, SetupCommand command, Options options, QWidget *parent)
    : QDialog(parent),
      m_library(library),
      m_command(std::move(command)),
      m_options(std::move(options)),
      m_terminal(std::make_unique<AgentTerminal>(TerminalEngines::current()))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_command.title);

    auto *column = new QVBoxLayout(this);
    const int padding = int(Spacing::xl);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(int(Spacing::m));

    auto *header = new QVBoxLayout;
    header->setSpacing(int(Spacing::xxs));
    m_title = plainLabel(TextStyle::title, this);
    m_title->setText(m_command.title);
    m_commandLine = plainLabel(TextStyle::mono, this);
    m_commandLine->setText(m_command.command);
    m_note = plainLabel(TextStyle::detail, this);
    m_note->setWordWrap(true);
    // Stays hidden until checked() has something to say; note() reads this hidden state as "no
    // note".
    m_note->hide();
    header->addWidget(m_title);
    header->addWidget(m_commandLine);
    header->addWidget(m_note);
    column->addLayout(header);

    auto *card = new TerminalCard(*m_terminal, Shapes::card(), int(Spacing::s), this);
    card->setMinimumSize(terminalArea);
    m_host = card->host();
    m_host->setTakesFocus(false);
    m_card = card;
    column->addWidget(card, 1);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_button = new GlassButton(tr("Close"), GlassButton::Style::prominentGlass, this);
    m_button->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_button);
    column->addLayout(row);
    connect(m_button, &GlassButton::clicked, this, &SetupTerminal::press);

    connect(&Theme::shared(), &Theme::changed, this, &SetupTerminal::refreshColors);
    // Needs the command line, the note and the card, so it comes after all three are built.
    refreshColors();
}

SetupTerminal::~SetupTerminal()
{
    // After cancel() no finished signal comes, so checked() cannot run on a sheet that is being
    // destroyed.
    if (m_check)
        m_check->cancel();
    // The program may still run: its end must reach nothing of this sheet.
    m_terminal->onExit = nullptr;
    m_terminal->stop();
}

// Follows the same rule as NpmPrefixCheck for an empty option, so the check, the fallback prefix
// and the started command all use one home folder.
QString SetupTerminal::home() const
{
    return m_options.npm.home.isEmpty() ? QDir::homePath() : m_options.npm.home;
}

QString SetupTerminal::note() const
{
    // isHidden() tells whether the label itself was hidden, so the text is returned even while the
    // dialog is not on screen; isVisible() would say no then.
    return m_note->isHidden() ? QString() : m_note->text();
}

void SetupTerminal::refreshColors()
{
    setForeground(m_commandLine, SemanticColor::secondaryLabel);
    setForeground(m_note, SemanticColor::secondaryLabel);
    m_card->update();
}

void SetupTerminal::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // The terminal takes the keyboard only when the user clicks into it, so
    // Return presses the button until then.
    if (!m_begun)
        m_button->setFocus(Qt::OtherFocusReason);
    begin();
}

// Runs once. Without a library nothing is started and the button keeps saying "Close".
void SetupTerminal::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    // Set before any start, so a program that ends at once is still noticed. The exit code is
    // ignored: a failed command also turns the button to "Done".
    m_terminal->onExit = [this](std::optional<int32_t>) { setFinished(true); };
    if (!m_library)
        return;
    // "npm install -g @openai/codex" goes on to the check below; a command that doesn't begin with
    // "npm " starts right away with no added environment.
    if (!NpmPrefixCheck::isNpmCommand(m_command.command)) {
        startTerminal({});
        return;
    }
    m_check = new NpmPrefixCheck(m_library->paths(), m_options.npm, this);
    connect(m_check, &NpmPrefixCheck::finished, this, &SetupTerminal::checked);
    // The terminal stays empty until the answer comes. With the default options a hanging shell
    // gets SIGTERM after 20 s and SIGKILL 3 s later, and the finding is then unknown.
    m_check->start();
}

// Every finding ends in startTerminal(); they differ only in the note and the environment. The
// check is still emitting its signal here, so it is deleted later.
void SetupTerminal::checked(NpmPrefixCheck::Finding finding)
{
    m_check->deleteLater();
    m_check = nullptr;
    QHash<QString, QString> environment;
    switch (finding) {
    case NpmPrefixCheck::Finding::unwritable: {
        // With the home folder /home/u npm gets NPM_CONFIG_PREFIX=/home/u/.npm-global, for this
        // one run only.
        environment.insert(QStringLiteral("NPM_CONFIG_PREFIX"), NpmPrefixCheck::fallbackPrefix(home()));
        m_note->setText(redirectedText());
        m_note->show();
        break;
    }
    case NpmPrefixCheck::Finding::missing:
        // Run anyway: the shell's own words say what is missing.
        m_note->setText(missingNpmText());
        m_note->show();
        break;
    case NpmPrefixCheck::Finding::writable:
    // Without an answer the command runs unchanged, and npm reports any trouble in the terminal.
    case NpmPrefixCheck::Finding::unknown:
        break;
    }
    startTerminal(environment);
}

void SetupTerminal::startTerminal(const QHash<QString, QString> &environment)
{
    // Checked again because the library may have gone while the npm check was running.
    if (!m_library)
        return;
    m_plan = AgentLauncher::plan(m_command.command, home(), m_library->paths(), environment);
    m_terminal->start(*m_plan);
}

void SetupTerminal::setFinished(bool finished)
{
    if (m_finished == finished)
        return;
    m_finished = finished;
    m_button->setText(finished ? tr("Done") : tr("Close"));
}

// m_closing makes a second call harmless, for instance a close event that arrives while accept()
// is hiding the dialog.
void SetupTerminal::press()
{
    if (m_closing)
        return;
    m_closing = true;
    // Cancelled before the terminal is stopped; a late finding would otherwise start the command
    // in a sheet that is closing.
    if (m_check) {
        m_check->cancel();
        m_check->deleteLater();
        m_check = nullptr;
    }
    m_terminal->stop();
    accept();
}

// QDialog calls this on Esc. Left empty, so Esc cannot end a running install.
void SetupTerminal::reject() {}

void SetupTerminal::closeEvent(QCloseEvent *event)
{
    // The window's own close does what the button does.
    if (isVisible())
        press();
    // Accepted only once the dialog is hidden, which press() has normally done by now.
    event->setAccepted(!isVisible());
}

void SetupTerminal::keyPressEvent(QKeyEvent *event)
{
    // While the terminal has the keyboard, Return belongs to the running program and must not
    // close the sheet.
    const bool terminalHasKeyboard = m_terminal->view() && m_terminal->view()->hasFocus();
    if (!terminalHasKeyboard && event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        press();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace lindric
