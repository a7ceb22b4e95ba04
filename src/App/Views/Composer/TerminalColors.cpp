#include "App/Views/Composer/TerminalColors.h"

#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Appearance/Appearance.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QEvent>

namespace lindric {

TerminalColors &TerminalColors::shared()
{
    static auto *colors = new TerminalColors;
    return *colors;
}

TerminalColors::TerminalColors() : QObject(qApp), m_colors(AgentTerminal::themeColors())
{
    // The libghostty theme picks its light or dark half by the desktop's
    // appearance; the design system's look follows that appearance too, or
    // an override of it.
    connect(&Appearance::shared(), &Appearance::darkChanged, this, &TerminalColors::recheck);
    connect(&Theme::shared(), &Theme::changed, this, &TerminalColors::recheck);
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String("TerminalEngine"))
            recheck();
    });
    // The VT engine draws with the application palette.
    qApp->installEventFilter(this);
}

bool TerminalColors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        recheck();
    return QObject::eventFilter(watched, event);
}

void TerminalColors::recheck()
{
    const AgentTerminal::ThemeColors now = AgentTerminal::themeColors();
    if (now.background == m_colors.background && now.foreground == m_colors.foreground)
        return;
    m_colors = now;
    emit changed();
}

} // namespace lindric
