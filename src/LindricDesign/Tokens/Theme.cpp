#include "LindricDesign/Tokens/Theme.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace lindric {

Theme &Theme::shared()
{
    static Theme *theme = new Theme;
    return *theme;
}

Theme::Theme()
{
    refresh();
}

Look Theme::look() const
{
    return m_override ? *m_override : m_look;
}

void Theme::setOverride(std::optional<Look> look)
{
    const Look before = this->look();
    m_override = std::move(look);
    if (this->look() != before)
        emit changed();
}

void Theme::refresh()
{
    const Look before = look();
    m_look = Look{};
    if (look() != before)
        emit changed();
}

} // namespace lindric
