#pragma once

#include <QWidget>

namespace lindric {

// A key's label ("1", "⌘T", "Ctrl+Alt+G") in a small outlined cap, at least
// Metrics::keyCap square; labels of more than one character get 4 px of
// padding on each side.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    explicit KeyCap(const QString &key, QWidget *parent = nullptr);

    QString key() const { return m_key; }
    void setKey(const QString &key);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont font();
    // The size of a cap for a label.
    static QSizeF sizeFor(const QString &key);
    // The number of user-perceived characters of a label.
    static int characterCount(const QString &key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_key;
};

} // namespace lindric
