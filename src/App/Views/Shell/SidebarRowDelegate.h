#pragma once
// Paints the sidebar's rows: a scope row (symbol, title, count when there is
// one), the "Projects" header, and a project row (glyph in the project's hue,
// name, one status dot per idea). Working dots breathe with the phase the
// sidebar hands in. Main thread; owned by the sidebar's list.

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <functional>

namespace lindric {

class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    static constexpr int padding = 10;
    static constexpr double dotSize = 6;
    static constexpr double dotSpacing = 3;

    // breath: the opacity working dots are painted with now.
    explicit SidebarRowDelegate(std::function<double()> breath, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // The text laid out once for its font, colour-free, and reused while the
    // text and the room for it stay the same: rows repaint far more often
    // than they change.
    const QStaticText &laidOut(const QString &text, const QFont &font, double width) const;

    std::function<double()> m_breath;
    mutable QHash<QString, QStaticText> m_texts;
};

} // namespace lindric
