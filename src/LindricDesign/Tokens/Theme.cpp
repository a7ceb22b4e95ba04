#include "LindricDesign/Tokens/Theme.h"

#include "Platform/Appearance/Appearance.h"

#include <QApplication>

namespace lindric {

Theme &Theme::shared()
{
    static Theme *theme = new Theme;
    return *theme;
}

Theme::Theme()
{
    Appearance &appearance = Appearance::shared();
    connect(&appearance, &Appearance::darkChanged, this, &Theme::refresh);
    connect(&appearance, &Appearance::accentColorChanged, this, &Theme::refresh);
    connect(&appearance, &Appearance::reduceMotionChanged, this, &Theme::refresh);
    refresh();
}

void Theme::installApplicationPalette()
{
    if (m_installsPalette)
        return;
    m_installsPalette = true;
    QApplication::setPalette(Palette::qpalette(look()));
    connect(this, &Theme::changed, this, [this] { QApplication::setPalette(Palette::qpalette(look())); });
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
    const Appearance &appearance = Appearance::shared();
    m_look = Look{appearance.isDark(), appearance.accentColor(), appearance.reduceMotion()};
    if (look() != before)
        emit changed();
}

} // namespace lindric
