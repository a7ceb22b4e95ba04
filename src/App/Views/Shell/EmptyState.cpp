/*
 * Stacks an icon and two labels between equal stretches, which keeps them centred as the view
 * grows. The icon is a pixmap with its colour baked in, so it is drawn again whenever the Theme
 * changes.
 */
#include "App/Views/Shell/EmptyState.h"

#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace lindric {

namespace {
constexpr double symbolSide = 44;
constexpr int descriptionWidth = 360;
}

EmptyState::EmptyState(const QString &title, const QString &symbol, const QString &description, QWidget *parent)
    : QWidget(parent), m_symbol(symbol)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    // Plain text keeps any markup in the words literal; Qt would otherwise guess the format.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    textStyle(m_title, TextStyle::heading);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_description = new QLabel(description, this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    // Added with an alignment, the label is not stretched across the column, so a fixed width
    // gives wrapping a steady line length.
    m_description->setFixedWidth(descriptionWidth);
    textStyle(m_description, TextStyle::detail);
    column->addWidget(m_description, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(&Theme::shared(), &Theme::changed, this, &EmptyState::refreshSymbol);
    refreshSymbol();
}

QString EmptyState::title() const
{
    return m_title->text();
}

QString EmptyState::description() const
{
    return m_description->text();
}

void EmptyState::refreshSymbol()
{
    const QColor color = Theme::color(this, SemanticColor::secondaryLabel);
    // The pixel ratio is read at each redraw to match the sharpness of the screen.
    m_icon->setPixmap(Symbols::pixmap(m_symbol, color, symbolSide, devicePixelRatioF()));
    m_icon->setFixedSize(int(symbolSide), int(symbolSide));
}

} // namespace lindric
