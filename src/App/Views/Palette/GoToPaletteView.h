#pragma once
// The go-to palette: a floating glass panel with a query field over the list
// of matching sessions, projects, closed ideas and Claude conversations.
// Arrow keys move the highlight, Return or a click goes to the row, Escape
// closes. Choosing a row first closes the palette (Library::isShowingGoTo)
// and then acts on the row.
//
// Main thread. Made afresh by its owner each time the palette opens (so every
// opening starts empty), with the Library given to it; it loads the
// conversations once, and follows library changes on the next event-loop
// turn, never inside the Library's signal. The highlight is an index: it stays
// where it is when the list changes under it, and only a new query moves it
// back to the first row.

#include "App/Model/Navigation/GoToPalette.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QListView;
class QFrame;

namespace lindric {

class GoToPaletteRows;
class Library;

class GoToPaletteView : public QWidget {
    Q_OBJECT
public:
    explicit GoToPaletteView(Library *library, QWidget *parent = nullptr);
    ~GoToPaletteView() override;

    QLineEdit *queryField() const { return m_query; }
    QListView *list() const { return m_list; }
    const GoToPaletteRows &rows() const { return *m_rows; }
    const std::vector<GoToPalette::Item> &matches() const { return m_matches; }
    int highlighted() const;
    // Whether the conversations have been loaded.
    bool hasConversations() const { return m_conversationsLoaded; }

    // Closes the palette, then goes to the item.
    void go(const GoToPalette::Item &item);

    // The clock the rows' relative dates are measured from (tests fix it).
    void setClock(std::function<QDateTime()> now);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void observe();
    void observeSession(const QUuid &ideaID);
    void scheduleRefresh();
    void refresh();
    void queryChanged();
    void setHighlighted(int index);
    void showCurrent();
    void close();
    QCoro::Task<> loadConversations();

    QPointer<Library> m_library;
    QLineEdit *m_query = nullptr;
    QFrame *m_divider = nullptr;
    QListView *m_list = nullptr;
    GoToPaletteRows *m_rows = nullptr;
    std::vector<GoToPalette::Item> m_matches;
    QList<ClaudeConversation> m_conversations;
    bool m_conversationsLoaded = false;
    bool m_refreshPending = false;
    std::function<QDateTime()> m_now;
};

} // namespace lindric
