#pragma once
// One idea at full size: its live agent terminal on the left and, while the
// Library shows results, the result pane on the right, in a split the user can
// drag (the terminal keeps at least 420 px, the pane 320 px; they start at
// 720 : 480). With the result hidden the terminal takes the whole width.
//
// Main thread. The main area makes one for the selected idea and a new one for
// each other idea, so no view state (the pane's video link) passes between
// ideas. Reads Library::isShowingResult by observation, on the next turn; the
// pane is deleted when the result is hidden and made anew when it is shown.

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QSplitter;

namespace lindric {

class Library;
class ResultPane;
class SessionTerminal;

class FocusView : public QWidget {
    Q_OBJECT
public:
    FocusView(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);
    ~FocusView() override;

    QUuid ideaID() const { return m_ideaID; }
    SessionTerminal *terminal() const { return m_terminal; }
    // Null while the result is hidden.
    ResultPane *resultPane() const { return m_pane; }
    QSplitter *splitter() const { return m_split; }

    void refresh();

private:
    QPointer<Library> m_library;
    QUuid m_ideaID;
    NextTurn m_next{this, [this] { refresh(); }};
    QSplitter *m_split = nullptr;
    SessionTerminal *m_terminal = nullptr;
    QPointer<ResultPane> m_pane;
};

} // namespace lindric
