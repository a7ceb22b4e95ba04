#pragma once
// What the main area shows when there is nothing to show: a large symbol, a
// title and a line of description, centred. Main thread; a plain view.

#include <QWidget>

class QLabel;

namespace lindric {

class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString &title, const QString &symbol, const QString &description, QWidget *parent = nullptr);

    QString title() const;
    QString description() const;
    QString symbol() const { return m_symbol; }

private:
    void refreshSymbol();

    QString m_symbol;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};

} // namespace lindric
