#pragma once
// A control of the result bar: a borderless button that shows only its symbol,
// keeps its words as its accessible name and explains itself in its tooltip.

#include "LindricDesign/Components/GlassButton.h"

namespace lindric {

inline GlassButton *barButton(const QString &words, const QString &symbol, const QString &help, QWidget *parent)
{
    auto *button = new GlassButton(words, GlassButton::Style::borderless, parent);
    button->setSymbol(symbol);
    button->setIconOnly(true);
    button->setToolTip(help);
    button->setAccessibleName(words);
    return button;
}

} // namespace lindric
