/*
 * Builds a fixed-width column of framed sections, one per setting, and keeps each control in step
 * with Defaults in both directions. A user's change is written straight to Defaults::standard(),
 * whose changed signal requests a refresh() that reads the stored values back into the controls.
 * refresh() blocks the controls' signals meanwhile, so reading back never turns into another
 * write. The Library's agent signals request the same refresh, because detection decides which
 * names carry the mark.
 */
#include "App/Views/Settings/SettingsView.h"

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "Platform/Defaults/Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int formWidth = 480;

} // namespace

SettingsView::SettingsView(Library &library, QWidget *parent) : QWidget(parent), m_library(&library)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(Spacing::xl), int(Spacing::xl), int(Spacing::xl), int(Spacing::xl));
    column->setSpacing(int(Spacing::l));

    m_defaultAgent = new QComboBox;
    // The order of allCases is the order of the items, which refresh() relies on. The raw value
    // goes in as item data because that is the form stored in Defaults.
    for (AgentKind agent : allCases<AgentKind>())
        m_defaultAgent->addItem(displayName(agent), rawValue(agent));
    auto *agentRow = new QWidget;
    auto *agentForm = new QFormLayout(agentRow);
    agentForm->setContentsMargins({});
    agentForm->addRow(tr("Default agent"), m_defaultAgent);
    // "Ctrl+1–3": the first chip's key and the last chip's number.
    const QString chips = QStringLiteral("%1–%2").arg(Shortcuts::text(Shortcuts::agentChip(0)),
                                                      QString::number(allCases<AgentKind>().size()));
    column->addWidget(section(
        agentRow, tr("New sessions open it straight away. If you're signed out, it signs you in itself. "
                     "Pick another for one session with %1 on its prompt line.")
                      .arg(chips)));
    // activated fires only when the user picks an item, not when refresh() sets the index.
    connect(m_defaultAgent, &QComboBox::activated, this, [this](int index) {
        Defaults::standard().setString(SettingsKey::defaultAgent, m_defaultAgent->itemData(index).toString());
    });

    m_remoteControl = new QCheckBox(tr("Open Claude ideas from your phone"));
    column->addWidget(section(
        m_remoteControl, tr("New Claude sessions start with Remote Control, so you can open them in the Claude "
                            "app on your phone. Turn it off for one session with the phone button on its tile.")));
    m_skipPermissions = new QCheckBox(tr("Start agents without permission prompts"));
    column->addWidget(section(m_skipPermissions, tr("Agents can then edit files and run commands in the idea's "
                                                    "copy without asking. Applies to newly started agents.")));
    // Asked once, at construction. Without analytics m_shareUsage stays null, which both bind and
    // refresh() allow for.
    if (Analytics::isAvailable()) {
        m_shareUsage = new QCheckBox(tr("Share anonymous usage counts"));
        column->addWidget(section(m_shareUsage, tr("Counts like how many sessions start and which agent they "
                                                   "use. Never your prompts, files, paths or project names.")));
    }

    // The key is captured by copy because the slot outlives this call; the box as context ends the
    // connection with it.
    const auto bind = [](QCheckBox *box, const QString &key) {
        if (box)
            connect(box, &QCheckBox::toggled, box, [key](bool on) { Defaults::standard().setBool(key, on); });
    };
    bind(m_remoteControl, SettingsKey::remoteControl);
    bind(m_skipPermissions, SettingsKey::skipPermissions);
    bind(m_shareUsage, SettingsKey::shareUsage);

    connect(&library, &Library::hasDetectedAgentsChanged, this, [this] { m_refresh.request(); });
    connect(&library, &Library::agentsChanged, this, [this] { m_refresh.request(); });
    connect(&Defaults::standard(), &Defaults::changed, this, [this] { m_refresh.request(); });

    setFixedWidth(formWidth);
    // Called directly, so the controls already hold the stored values when the constructor
    // returns.
    refresh();
    // As tall as the content at this width: the footers wrap.
    setFixedHeight(column->heightForWidth(formWidth));
}

// The box has no parent when it is returned; adding it to the column gives it one. Sections are
// recorded in call order, so calls must run from top to bottom for sections() to match the screen.
QWidget *SettingsView::section(QWidget *control, const QString &footer)
{
    auto *box = new QFrame;
    box->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(int(Spacing::m), int(Spacing::m), int(Spacing::m), int(Spacing::m));
    layout->setSpacing(int(Spacing::s));
    layout->addWidget(control);
    auto *words = new QLabel(footer);
    words->setWordWrap(true);
    textStyle(words, TextStyle::detail);
    layout->addWidget(words);
    m_sections.append(box);
    return box;
}

// Answers true until detection has finished, or once the Library is gone, so no agent is marked
// missing on a guess. After that an agent needs an entry that has a path.
bool SettingsView::isInstalled(AgentKind agent) const
{
    if (!m_library || !m_library->hasDetectedAgents())
        return true;
    for (const AgentInstall &install : m_library->agents())
        if (install.agent == agent && install.path)
            return true;
    return false;
}

void SettingsView::refresh()
{
    const QSignalBlocker quiet(m_defaultAgent);
    int index = 0;
    for (AgentKind agent : allCases<AgentKind>()) {
        // Agent names are shown as they are, never translated.
        QString entry = displayName(agent);
        if (!isInstalled(agent))
            entry += tr(" (not installed)");
        // Each text is rebuilt from displayName, so the mark never piles up over repeated
        // refreshes. Only the text changes; the item data stays for findData.
        m_defaultAgent->setItemText(index++, entry);
    }
    // An unknown stored agent selects nothing and stays as it is.
    const QString stored = Defaults::standard().string(SettingsKey::defaultAgent).value_or(QStringLiteral("claude"));
    // findData gives -1 when nothing matches, and index -1 clears the selection.
    m_defaultAgent->setCurrentIndex(m_defaultAgent->findData(stored));

    // The registered defaults, stated again for a key that has no value at all.
    const auto show = [](QCheckBox *box, const QString &key, bool unset) {
        if (!box)
            return;
        // Without the blocker setChecked could emit toggled, and the slot from bind would store a
        // value for a key that had none.
        const QSignalBlocker quietBox(box);
        const Defaults &defaults = Defaults::standard();
        // For Remote Control, no value shows as checked, while a stored false shows as unchecked.
        box->setChecked(defaults.value(key).isValid() ? defaults.boolean(key) : unset);
    };
    show(m_remoteControl, SettingsKey::remoteControl, true);
    show(m_skipPermissions, SettingsKey::skipPermissions, false);
    show(m_shareUsage, SettingsKey::shareUsage, true);
}

} // namespace lindric
