#pragma once

#include <QWidget>

namespace lindric {

// One line of plain text that gives up space by eliding (at the end or in the
// middle) instead of growing its container. Line breaks show as spaces; the text
// is never read as rich text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setElideMode(Qt::TextElideMode mode);
    // The text as painted in the current width.
    QString shownText() const;
    // The colour of the text; invalid: the palette's window text.
    void setColor(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode = Qt::ElideRight;
    QColor m_color;
};

} // namespace lindric
