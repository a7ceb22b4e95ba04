#pragma once
// Paints one row of the go-to palette: a 16-point icon frame, the title and
// the detail side by side, each on one line and cut off with an ellipsis (a
// conversation's folder in the middle), and the highlight behind them. Text is
// painted as plain text, never interpreted as markup.

#include <QStyledItemDelegate>

namespace lindric {

class GoToPaletteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The texts as they fit in a row of the given width: title and detail,
    // elided as the row shows them.
    static std::pair<QString, QString> fitted(const QString &title, const QString &detail, bool middleElided,
                                              int width);
};

} // namespace lindric
