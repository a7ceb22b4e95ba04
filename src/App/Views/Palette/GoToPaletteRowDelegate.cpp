/*
 * Draws a row from the Row value that the model returns under RowRole, with no state of its own.
 * Painting goes from the highlight to the icon to the texts, and fitted decides how the two texts
 * share the width. The row height is a constant that GoToPaletteView also uses to compute the
 * height of its list.
 */
#include "App/Views/Palette/GoToPaletteRowDelegate.h"

#include "App/Views/Palette/GoToPaletteRows.h"

#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace lindric {

namespace {

constexpr int padding = 8;
constexpr int spacing = 8;
constexpr int iconFrame = 16;

// What is left for the texts in a row of the given width.
int textWidth(int width)
{
    // For a width of 400 this is 400 - 16 - 16 - 16 - 8 = 344. In a narrow row it stops at 0, so
    // no negative width reaches the eliding.
    return std::max(0, width - 2 * padding - iconFrame - 2 * spacing - spacing);
}

} // namespace

std::pair<QString, QString> GoToPaletteRowDelegate::fitted(const QString &title, const QString &detail,
                                                           bool middleElided, int width)
{
    // Fractional widths: a text elides only when it really does not fit.
    const QFontMetricsF titleMetrics(TextStyles::font(TextStyle::body));
    const QFontMetricsF detailMetrics(TextStyles::font(TextStyle::detail));
    const double available = textWidth(width);
    // With 300 available, a title of 250 beside a detail of 200 gets 180 and leaves 120. Beside a
    // detail of 50 the same title keeps its 250, and a title of 100 leaves 200 to any detail.
    const double titleNatural = titleMetrics.horizontalAdvance(title);
    const double detailNatural = detailMetrics.horizontalAdvance(detail);
    // The title keeps its width unless the detail would get less than two fifths.
    const double titleWidth = std::min(titleNatural, std::max(available - std::min(detailNatural, available * 0.4),
                                                              available * 0.6));
    const double detailWidth = std::max(0.0, available - titleWidth);
    // The extra half point keeps rounding from eliding a title whose share is exactly its natural
    // width.
    return {titleMetrics.elidedText(title, Qt::ElideRight, titleWidth + 0.5),
            detailMetrics.elidedText(detail, middleElided ? Qt::ElideMiddle : Qt::ElideRight, detailWidth)};
}

void GoToPaletteRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const auto row = index.data(GoToPaletteRows::RowRole).value<GoToPaletteRows::Row>();
    const Look look = Theme::look(option.widget);
    const QRectF rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (index.data(GoToPaletteRows::HighlightedRole).toBool()) {
        QColor fill = Palette::semantic(SemanticColor::label, look);
        fill.setAlphaF(0.10f);
        painter->fillPath(Shapes::small().path(rect), fill);
    }

    // Centred on the row's height: in a row from 0 to 28 the frame runs from 6 to 22.
    const QRectF icon(rect.left() + padding, rect.center().y() - iconFrame / 2.0, iconFrame, iconFrame);
    const QColor secondary = Palette::semantic(SemanticColor::secondaryLabel, look);
    switch (row.icon) {
    case GoToPaletteRows::Row::Icon::status:
        StatusDot::paint(*painter, icon, row.status, 8, look);
        break;
    case GoToPaletteRows::Row::Icon::glyph:
        ProjectGlyph::paint(*painter, icon, row.glyph, row.hue, 16, look);
        break;
    case GoToPaletteRows::Row::Icon::symbol:
        Symbols::paint(*painter, icon, row.symbol, secondary, TextStyles::pixelSize(TextStyle::body));
        break;
    }

    const auto [title, detail] = fitted(row.title, row.detail, row.detailElidesInTheMiddle, int(rect.width()));
    const QFont titleFont = TextStyles::font(TextStyle::body);
    const QFont detailFont = TextStyles::font(TextStyle::detail);
    const double x = icon.right() + spacing;
    painter->setFont(titleFont);
    painter->setPen(Palette::semantic(SemanticColor::label, look));
    // Measured after eliding, because a shortened title can be narrower than its share. The detail
    // then follows the visible text instead of starting at a fixed column.
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    painter->drawText(QRectF(x, rect.top(), titleWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft
                      | Qt::TextSingleLine, title);
    painter->setFont(detailFont);
    painter->setPen(secondary);
    const double detailX = x + titleWidth + spacing;
    painter->drawText(QRectF(detailX, rect.top(), rect.right() - padding - detailX, rect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, detail);
    // The view paints its other rows with the same painter, so the font, pen and render hint must
    // not leak out.
    painter->restore();
}

QSize GoToPaletteRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // A constant height is what lets the list view assume uniform item sizes.
    return {option.rect.width(), rowHeight};
}

} // namespace lindric
