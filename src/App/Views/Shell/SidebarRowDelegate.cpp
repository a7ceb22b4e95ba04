#include "App/Views/Shell/SidebarRowDelegate.h"

#include "App/Views/Shell/SidebarModel.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Palette.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace lindric {

namespace {
constexpr double symbolFont = 14;
constexpr double leadingSide = 16;
constexpr double gap = 8;
constexpr double selectionRadius = 6;
} // namespace

SidebarRowDelegate::SidebarRowDelegate(std::function<double()> breath, QObject *parent)
    : QStyledItemDelegate(parent), m_breath(std::move(breath))
{
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight};
}

void SidebarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using RowKind = SidebarModel::RowKind;
    const auto kind = RowKind(index.data(SidebarModel::kindRole).toInt());
    const Look look = Theme::look(option.widget);
    const QColor label = Palette::semantic(SemanticColor::label, look);
    const QColor secondary = Palette::semantic(SemanticColor::secondaryLabel, look);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRectF row = QRectF(option.rect).adjusted(4, 1, -4, -1);

    if (kind == RowKind::header) {
        painter->setFont(TextStyles::font(TextStyle::detail));
        painter->setPen(secondary);
        const QRectF text = row.adjusted(padding - 4, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
        painter->restore();
        return;
    }

    if (option.state & QStyle::State_Selected) {
        QColor fill = Palette::accent(look);
        fill.setAlphaF(look.dark ? 0.35 : 0.18);
        QPainterPath shape;
        shape.addRoundedRect(row, selectionRadius, selectionRadius);
        painter->fillPath(shape, fill);
    }

    double x = row.left() + padding - 4;
    const QRectF leading(x, row.center().y() - leadingSide / 2, leadingSide, leadingSide);
    double right = row.right() - padding + 4;
    const QFont body = TextStyles::font(TextStyle::body);

    if (kind == RowKind::pinned || kind == RowKind::all) {
        Symbols::paint(*painter, leading, index.data(SidebarModel::symbolRole).toString(), secondary, symbolFont);
        const int count = index.data(SidebarModel::countRole).toInt();
        if (count > 0) {
            const QFont detail = TextStyles::font(TextStyle::detail);
            painter->setFont(detail);
            painter->setPen(secondary);
            const QString digits = QString::number(count);
            const double width = QFontMetricsF(detail).horizontalAdvance(digits);
            painter->drawText(QRectF(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                              digits);
            right -= width + gap;
        }
    } else {
        ProjectGlyph::paint(*painter, leading, GlyphKind(index.data(SidebarModel::glyphRole).toInt()),
                            ProjectHue(index.data(SidebarModel::hueRole).toInt()), leadingSide, look);
        const QList<int> statuses = index.data(SidebarModel::statusesRole).value<QList<int>>();
        const double dotsWidth = statuses.isEmpty() ? 0 : statuses.size() * dotSize + (statuses.size() - 1) * dotSpacing;
        double dotX = right - dotsWidth;
        const double breath = m_breath ? m_breath() : 1;
        for (int status : statuses) {
            const QRectF dot(dotX, row.center().y() - dotSize / 2, dotSize, dotSize);
            StatusDot::paint(*painter, dot, Status(status), dotSize, look, Status(status) == Status::working ? breath : 1);
            dotX += dotSize + dotSpacing;
        }
        if (dotsWidth > 0)
            right -= dotsWidth + gap;
    }

    painter->setFont(body);
    painter->setPen(label);
    const QRectF title(leading.right() + gap, row.top(), qMax(0.0, right - leading.right() - gap), row.height());
    const QString text = QFontMetricsF(body).elidedText(index.data().toString().simplified(), Qt::ElideRight, title.width());
    painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft, text);
    painter->restore();
}

} // namespace lindric
