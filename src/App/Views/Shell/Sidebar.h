#pragma once
// The window's left column: the list that chooses the scope ("Pinned", "All
// Sessions", the quick-sessions project, the projects with one status dot per
// idea), the folder opener card while an opener is active, and the buttons
// that open a folder by picking it or by voice. Folders dropped anywhere on
// it are opened as projects, in the order dropped.
//
// Main thread. Holds the Library in a QPointer. The list's selection is the
// Library's scope: a choice sets it, a change made elsewhere is shown on the
// next turn. Owns its model, its card and its buttons.

#include "App/Views/NextTurn.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QListView;
class QMenu;
class QTimer;
class QVBoxLayout;

namespace lindric {

class FolderOpenerCard;
class GlassButton;
class Library;
class SidebarModel;

class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(Library *library, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    SidebarModel *model() const { return m_model; }
    FolderOpenerCard *card() const { return m_card; }
    GlassButton *openButton() const { return m_open; }
    GlassButton *voiceButton() const { return m_voice; }

    // The menu of a project row ("Show in Files", "Remove from <app name>");
    // null for rows without one. The caller owns it.
    QMenu *menuForRow(int row);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void refreshSelection();
    void refreshCard();
    void chose(int row);
    // Notes which rows have a working dot (all rows, or those from top to bottom).
    void refreshBreathing(int top = 0, int bottom = -1);
    double breath() const;

    QPointer<Library> m_library;
    SidebarModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QVBoxLayout *m_bottom = nullptr;
    FolderOpenerCard *m_card = nullptr;
    GlassButton *m_open = nullptr;
    GlassButton *m_voice = nullptr;
    bool m_applying = false;
    QTimer *m_breathing = nullptr;
    QSet<int> m_breathingRows;
    QElapsedTimer m_breathClock;
    NextTurn m_selectionSoon{this, [this] { refreshSelection(); }};
    NextTurn m_cardSoon{this, [this] { refreshCard(); }};
};

} // namespace lindric
