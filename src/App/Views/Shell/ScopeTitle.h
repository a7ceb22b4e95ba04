#pragma once
// The main area's title with its count below it ("Shop", "2 working · 1 need
// you"), drawn as one widget: the count changes with every session's status,
// and a change that fits the room already taken only repaints these two
// lines instead of laying out the whole header row again.
//
// Main thread; a plain view owned by the main area's header.

#include <QStaticText>
#include <QWidget>

namespace lindric {

class ScopeTitle : public QWidget {
    Q_OBJECT
public:
    // The narrowest the two lines take, so short changes of the count fit.
    static constexpr int minimumTextWidth = 160;

    explicit ScopeTitle(QWidget *parent = nullptr);

    QString title() const { return m_title.text; }
    QString summary() const { return m_summary.text; }
    void setTitle(const QString &title);
    void setSummary(const QString &summary);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Line {
        QString text;
        double width = 0; // the text's natural width
        QStaticText laidOut;
    };

    void changed(Line &line, const QFont &font);
    QSize hintFor() const;
    void layOut(Line &line, const QFont &font);

    Line m_title;
    Line m_summary;
    QSize m_hint;

};

} // namespace lindric
