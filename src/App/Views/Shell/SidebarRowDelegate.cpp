/*
 * Draws one sidebar row per paint call, reading what it needs from the model's roles. The row kind
 * decides the path: a header draws its text and returns early, while the other kinds fill a
 * leading square, take space from the right edge for a count or for dots, and give the title what
 * is left. Two caches keep repaints cheap: a static one of dot pixmaps, and one of laid-out texts
 * in each delegate. Neither is locked, so painting has to stay on the main thread.
 */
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
#include <QHash>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace lindric {

namespace {
constexpr double symbolFont = 14;
constexpr double leadingSide = 16;
constexpr double gap = 8;
constexpr double selectionRadius = 6;

// One dot at full opacity, drawn once per status, look and pixel ratio: a row
// repaints often (a status change, a working dot breathing) and its dots are
// many small antialiased rings.
QPixmap dotPixmap(Status status, const Look &look, double dpr)
{
    // Each look, status and pixel ratio adds one entry that stays until the process ends, so only
    // inputs with few distinct values belong in the key. The breathing opacity is left out for
    // that reason and is applied by the painter in paint().
    static QHash<quint64, QPixmap> cache;
    // Packs the accent into the top 32 bits, the status from bit 24, the dark flag at bit 16 and
    // the pixel ratio in hundredths into the low 16 bits: a ratio of 1.25 is stored as 125.
    // Anything else that changes how a dot looks must join the key, or stale dots are returned.
    const quint64 key = quint64(look.accent.isValid() ? look.accent.rgba() : 0) << 32 | quint64(int(status)) << 24 |
                        quint64(look.dark) << 16 | quint64(qRound(dpr * 100) & 0xffff);
    auto found = cache.constFind(key);
    if (found != cache.cend())
        return *found;
    // Rounded up so that a fractional ratio does not cut the ring: 6 * 1.25 = 7.5 gives 8 device
    // pixels.
    const int side = int(std::ceil(SidebarRowDelegate::dotSize * dpr));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the cache; a pixmap
        // must not be shared while it is still being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        StatusDot::paint(painter, QRectF(0, 0, SidebarRowDelegate::dotSize, SidebarRowDelegate::dotSize), status,
                         SidebarRowDelegate::dotSize, look);
    }
    return *cache.insert(key, pixmap);
}
} // namespace

// The breath function is kept and called again at each paint of a project row, so a plain repaint
// picks up the current phase. An empty function is allowed and leaves working dots at full
// opacity.
SidebarRowDelegate::SidebarRowDelegate(std::function<double()> breath, QObject *parent)
    : QStyledItemDelegate(parent), m_breath(std::move(breath))
{
}

// The returned reference points into m_texts, so it holds only until the next call, which may
// clear or rehash the table. paint() finishes drawing the count before it asks for the title.
const QStaticText &SidebarRowDelegate::laidOut(const QString &text, const QFont &font, double width) const
{
    // The text is filled in last, so a title that itself contains "%1" or "%2" is not taken for a
    // placeholder.
    const QString key = QStringLiteral("%1|%2|%3").arg(font.key()).arg(width).arg(text);
    auto found = m_texts.constFind(key);
    if (found != m_texts.cend())
        return *found;
    // Dragging the sidebar's width makes new keys for the same titles. Rather than track age, the
    // whole table is dropped once it holds more than 1000 entries, and visible rows lay themselves
    // out again.
    if (m_texts.size() > 1000)
        m_texts.clear();
    const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    QStaticText laid(elided);
    // Without this, Qt guesses the format, and a title that looks like markup would be rendered as
    // rich text.
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laying out with the font here makes size() right before the first draw. paint() sets the
    // same font on the painter, otherwise the text would be laid out again.
    laid.prepare(QTransform(), font);
    return *m_texts.insert(key, laid);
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
    // The inset leaves a margin around the selection shape. The later "padding - 4" terms take it
    // back, so content starts 10 px from the item's edge, not 14.
    QRectF row = QRectF(option.rect).adjusted(4, 1, -4, -1);

    if (kind == RowKind::header) {
        painter->setFont(TextStyles::font(TextStyle::detail));
        painter->setPen(secondary);
        const QRectF text = row.adjusted(padding - 4, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
        // The early return needs its own restore() to match the save() above.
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
            // The full row width is passed so that the digits are not elided in practice; their
            // real width is then taken from the title's room.
            const QStaticText &digits = laidOut(QString::number(count), detail, row.width());
            const QSizeF size = digits.size();
            painter->drawStaticText(QPointF(right - size.width(), row.center().y() - size.height() / 2), digits);
            right -= size.width() + gap;
        }
    } else {
        ProjectGlyph::paint(*painter, leading, GlyphKind(index.data(SidebarModel::glyphRole).toInt()),
                            ProjectHue(index.data(SidebarModel::hueRole).toInt()), leadingSide, look);
        const QList<int> statuses = index.data(SidebarModel::statusesRole).value<QList<int>>();
        // Three ideas take 3 * 6 + 2 * 3 = 24 px. The empty case is separate because the formula
        // would give -3 for it.
        const double dotsWidth = statuses.isEmpty() ? 0 : statuses.size() * dotSize + (statuses.size() - 1) * dotSpacing;
        double dotX = right - dotsWidth;
        // Read once per row, so its working dots share one phase.
        const double breath = m_breath ? m_breath() : 1;
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        for (int status : statuses) {
            const QPointF dot(dotX, row.center().y() - dotSize / 2);
            painter->setOpacity(Status(status) == Status::working ? breath : 1);
            painter->drawPixmap(dot, dotPixmap(Status(status), look, dpr));
            dotX += dotSize + dotSpacing;
        }
        // Opacity is painter state: without the reset, a trailing working dot would fade the title
        // too.
        painter->setOpacity(1);
        if (dotsWidth > 0)
            right -= dotsWidth + gap;
    }

    painter->setFont(body);
    painter->setPen(label);
    // In a 240 px item with three dots, right is 230 - 24 - 8 = 198 and the leading square ends at
    // 26, so the title gets 198 - 26 - 8 = 164 px. Many dots can use up the row, hence the floor
    // at zero.
    const double room = qMax(0.0, right - leading.right() - gap);
    // simplified() turns line breaks into spaces, keeping the title on one line. Whole-pixel
    // widths keep fractions from creating extra cache entries.
    const QStaticText &title = laidOut(index.data().toString().simplified(), body, std::floor(room));
    painter->drawStaticText(QPointF(leading.right() + gap, row.center().y() - title.size().height() / 2), title);
    painter->restore();
}

} // namespace lindric
