#pragma once

#include "LindricDesign/Tokens/Status.h"

#include <QAbstractButton>

namespace lindric {

class StatusDot;

// One idea in a tab strip: a pulsing status dot and the title on one line in a
// capsule Metrics::ideaTabHeight high and at most Metrics::ideaTabMaxWidth wide.
// Selected tabs sit on a faint filled capsule and set the title in bodyStrong;
// a tab whose idea needs the user is outlined in orange. Only the capsule
// takes clicks; its owner connects clicked() and supplies tooltip and menu.
class IdeaTab : public QAbstractButton {
    Q_OBJECT
public:
    IdeaTab(const QString &title, Status status, bool isSelected, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    Status status() const { return m_status; }
    void setStatus(Status status);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    // The title as drawn: elided to the room the tab has.
    QString shownTitle() const;
    StatusDot *dot() const { return m_dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void refresh();
    QRectF titleRect() const;

    QString m_title;
    Status m_status;
    bool m_selected;
    StatusDot *m_dot;
};

} // namespace lindric
