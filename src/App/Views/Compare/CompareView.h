#pragma once
// Up to four ideas of one project side by side, each as a card with its
// current result, on the project's backdrop: the ideas that have a result
// first, each group newest first. A card opens its idea in the focus layout or
// keeps it. Cards hold no terminal, so showing this layout starts no agent.
//
// Main thread. The main area makes one for the selected project. The list is
// recomputed on the next turn after a change of the project's ideas, of the
// live sessions or of any session's result; cards are moved, never rebuilt,
// when the order changes. The cards' shadows are painted here, beneath them.

#include "LindricCore/Records.h"

#include "App/Views/NextTurn.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace lindric {

class Backdrop;
class CompareCard;
class IdeaSession;
class Library;

class CompareView : public QWidget {
    Q_OBJECT
public:
    CompareView(Library *library, const QUuid &projectID, QWidget *parent = nullptr);
    ~CompareView() override;

    QUuid projectID() const { return m_projectID; }

    // The ideas to compare: the project's ideas from the last stored to the
    // first, those whose live session has a result first, at most four.
    static std::vector<Idea> ideas(const Library &library, const Project &project);

    // The cards in their order (ideas without a live session get none).
    QList<CompareCard *> cards() const;
    CompareCard *card(const QUuid &ideaID) const { return m_cards.value(ideaID); }
    Backdrop *backdrop() const { return m_backdrop; }

    void refresh();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void followSessions();

    QPointer<Library> m_library;
    QUuid m_projectID;
    NextTurn m_next{this, [this] { refresh(); }};
    Backdrop *m_backdrop = nullptr;
    QWidget *m_shadows = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QHash<QUuid, CompareCard *> m_cards;
    QList<QPointer<IdeaSession>> m_followed;
};

} // namespace lindric
