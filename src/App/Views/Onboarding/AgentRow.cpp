/*
 * Shows one agent's setup state and offers the command that takes it further. Library and theme
 * signals are joined into one refresh, which finds the agent's install record and passes it to the
 * static helpers subtitle and action; these depend only on their arguments. The chosen action is
 * kept in m_action, and a click turns it into a command, so what is requested matches the button
 * as last shown. The row runs nothing itself: it emits runRequested with the command.
 */
#include "App/Views/Onboarding/AgentRow.h"

#include "App/Model/Library/Library.h"

#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <unicode/uchar.h>

namespace lindric {

namespace {

constexpr int rowHeight = 48;

// Whether a code point has a Unicode numeric type (digits of any script,
// fractions, Roman numerals).
bool isNumber(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

AgentRow::AgentRow(Library *library, AgentKind agent, QWidget *parent)
    : QWidget(parent), m_library(library), m_agent(agent)
{
    setFixedHeight(rowHeight);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(int(Spacing::l), 0, int(Spacing::l), 0);
    line->setSpacing(int(Spacing::m));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(int(Spacing::xxs));
    m_name = new QLabel(displayName(agent), this);
    // QLabel otherwise guesses the format and could read a name as rich text.
    m_name->setTextFormat(Qt::PlainText);
    textStyle(m_name, TextStyle::bodyStrong);
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setFont(TextStyles::font(TextStyle::detail));
    texts->addStretch(1);
    texts->addWidget(m_name);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    line->addSpacing(int(Spacing::m));

    // Icon and text share one container, so refresh shows or hides the green mark with a single
    // call.
    m_ready = new QWidget(this);
    auto *ready = new QHBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(int(Spacing::xs));
    m_readyIcon = new QLabel(m_ready);
    m_readyText = new QLabel(tr("Ready"), m_ready);
    textStyle(m_readyText, TextStyle::bodyStrong);
    ready->addWidget(m_readyIcon);
    ready->addWidget(m_readyText);
    line->addWidget(m_ready, 0, Qt::AlignVCenter);

    // Created without a caption; refresh sets one before it shows the button.
    m_button = new GlassButton(QString(), GlassButton::Style::glass, this);
    line->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &GlassButton::clicked, this, [this] {
        // The actions none and ready have no command, so nothing is emitted for them.
        if (const auto chosen = command(m_agent, m_action))
            emit runRequested(*chosen);
    });

    // Without a Library the row stays at "Looking…" with no action, but still follows the theme.
    if (m_library) {
        connect(m_library, &Library::agentsChanged, this, &AgentRow::scheduleRefresh);
        connect(m_library, &Library::hasDetectedAgentsChanged, this, &AgentRow::scheduleRefresh);
    }
    connect(&Theme::shared(), &Theme::changed, this, &AgentRow::scheduleRefresh);
    refresh();
}

QString AgentRow::versionNumber(const std::optional<QString> &version)
{
    if (!version)
        return {};
    for (const QString &piece : version->split(u' ', Qt::SkipEmptyParts)) {
        // The whole first code point is tested, so a digit stored as a surrogate pair counts too.
        // "tool 2.1.3 (beta)" gives "2.1.3", while a piece such as "v2.1" is passed over because
        // it starts with a letter.
        if (isNumber(piece.toUcs4().value(0)))
            return piece;
    }
    return {};
}

QString AgentRow::subtitle(bool hasDetected, const std::optional<AgentInstall> &install)
{
    // Detection is checked first; before it has ended a missing record does not yet mean the agent
    // is absent.
    if (!hasDetected)
        return tr("Looking…");
    if (!install || !install->isInstalled())
        return tr("Not installed");
    const QString number = versionNumber(install->version);
    if (install->isSignedIn)
        return number;
    return tr("%1 · not signed in").arg(number);
}

AgentRow::Action AgentRow::action(bool hasDetected, const std::optional<AgentInstall> &install)
{
    // With no record nothing is offered, even after detection, when the subtitle reads "Not
    // installed".
    if (!hasDetected || !install)
        return Action::none;
    if (install->isInstalled())
        return install->isSignedIn ? Action::ready : Action::signIn;
    // Installing is offered only for agents that have an install command, so the button does not
    // appear without something to run.
    return installCommand(install->agent) ? Action::install : Action::none;
}

std::optional<SetupCommand> AgentRow::command(AgentKind agent, Action action)
{
    switch (action) {
    case Action::signIn:
        return SetupCommand{tr("Sign in to %1").arg(displayName(agent)), signInCommand(agent)};
    case Action::install:
        // The lookup is repeated here because a caller can pass Action::install without having
        // gone through action().
        if (const std::optional<QString> line = installCommand(agent))
            return SetupCommand{tr("Install %1").arg(displayName(agent)), *line};
        return std::nullopt;
    case Action::none:
    case Action::ready:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AgentInstall> AgentRow::install() const
{
    if (!m_library)
        return std::nullopt;
    for (const AgentInstall &found : m_library->agents()) {
        // The first record for this agent wins. It is returned by value, so it stays valid if the
        // Library's list changes later.
        if (found.agent == m_agent)
            return found;
    }
    return std::nullopt;
}

QString AgentRow::subtitleText() const
{
    return m_subtitle->text();
}

void AgentRow::scheduleRefresh()
{
    m_next.request();
}

void AgentRow::refresh()
{
    const bool detected = m_library && m_library->hasDetectedAgents();
    const std::optional<AgentInstall> found = install();
    // Colours are looked up on each refresh, which is how a theme change reaches the label, text
    // and icon.
    const Look look = Theme::look(this);

    m_subtitle->setText(subtitle(detected, found));
    const bool notInstalled = found && !found->isInstalled();
    m_subtitle->setColor(
        Palette::semantic(notInstalled ? SemanticColor::tertiaryLabel : SemanticColor::secondaryLabel, look));

    m_action = action(detected, found);
    // The Ready mark is coloured even while hidden, so it is already right when it appears.
    const QColor green = color(Status::done, look);
    QPalette palette = m_readyText->palette();
    palette.setColor(QPalette::WindowText, green);
    m_readyText->setPalette(palette);
    // The icon is sized from the text beside it. pixelSize() is -1 for a font set in points, so
    // this relies on the text style using pixels.
    const double side = Symbols::sideForFontSize(m_readyText->font().pixelSize());
    m_readyIcon->setPixmap(
        Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), green, side, devicePixelRatioF()));
    m_ready->setVisible(m_action == Action::ready);

    const bool offersCommand = m_action == Action::signIn || m_action == Action::install;
    // The caption changes only when a command is offered; a hidden button keeps its last one.
    if (offersCommand)
        m_button->setText(m_action == Action::signIn ? tr("Sign in") : tr("Install"));
    m_button->setVisible(offersCommand);
}

} // namespace lindric
