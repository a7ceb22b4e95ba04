#pragma once
// The Library's current notice as a glass capsule floating at the bottom of
// the window: its message (at most two lines) and an Undo button when the
// notice can be reversed. Each notice stays for its life (six seconds from
// when it shows) and is then cleared, sliding down as it fades; a newer notice
// replaces it at once and gets its own full life.
//
// Main thread. A raised child of the root view, only as large as its capsule:
// the root view keeps it above the base and below the palette's layer, and
// places it (place()) whenever the window's size changes.
// Holds the Library in a QPointer. Undo clears the notice first and then runs
// the reversal once, so a notice the reversal puts up (its failure) stays.

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <chrono>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace lindric {

class GlassButton;
class Library;

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds standardLife{6000};
    static constexpr int bottomMargin = 24;

    explicit NoticeBar(Library *library, QWidget *parent, std::chrono::milliseconds life = standardLife);

    // The notice shown now; null while hidden.
    QUuid shownID() const { return m_shownID; }
    QString message() const;
    GlassButton *undoButton() const { return m_undo; }
    // Whether the bar is sliding away.
    bool isLeaving() const;

    // Moves the bar to the bottom centre of its parent, as wide as its content.
    void place();
    // The window was shown again: a notice still set gets a full life again.
    void restartLife();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void expire();
    void undo();
    QRect restingGeometry() const;

    QPointer<Library> m_library;
    std::chrono::milliseconds m_life;
    QUuid m_shownID;
    QLabel *m_message = nullptr;
    GlassButton *m_undo = nullptr;
    QTimer *m_timer = nullptr;
    QPropertyAnimation *m_leaving = nullptr;
    bool m_leavesAnimated = false;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
