#pragma once
// The bar under the composer that says where the new session will run (a
// project menu and a short text naming the place) and which agent will run it
// (one chip per startable agent, chosen with Ctrl+1 … Ctrl+3).
//
// Main thread. Holds the Library in a QPointer; refreshes on the next turn
// after the draft, the projects or the agents change. The chip keys are
// window shortcuts of this widget, live only while it is visible.

#include "App/Model/Library/LibraryTypes.h"
#include "LindricCore/Records.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Tokens/Status.h"

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QMenu;
class QShortcut;
class QToolButton;

namespace lindric {

class AgentChip;
class ElidedLabel;
class Library;

class DraftControls : public QWidget {
    Q_OBJECT
public:
    explicit DraftControls(Library *library, QWidget *parent = nullptr);

    // The short text beside the menu and its tooltip; none when nothing needs saying.
    struct Place {
        QString text;
        QString help;
        bool operator==(const Place &) const = default;
    };
    std::optional<Place> place(const std::optional<Project> &destination, AgentKind agent, bool inCopy) const;

    QToolButton *projectButton() const { return m_projectButton; }
    QMenu *projectMenu() const { return m_menu; }
    // The place text; hidden when there is none or the bar has no room for it whole.
    ElidedLabel *placeLabel() const { return m_place; }
    // The chips, in order.
    const std::vector<AgentChip *> &chips() const { return m_chips; }

    // The project's name never elides to fewer characters than this.
    static constexpr int minimumNameCharacters = 6;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    void rebuildMenu();
    void showDestination(const std::optional<Project> &destination);
    void fitLabels();
    void updateChips(const std::vector<AgentKind> &agents, AgentKind chosen);
    void changeDraft(const std::function<void(SessionDraft &)> &change);

    QPointer<Library> m_library;
    QToolButton *m_projectButton = nullptr;
    QMenu *m_menu = nullptr;
    QString m_projectName; // the label's whole text; the button may show it elided
    ElidedLabel *m_place = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    // What the menu's icon was drawn for: it is drawn again only when that changes.
    struct LabelLook {
        bool hasDestination = false;
        bool dark = false;
        double dpr = 0;
        GlyphKind kind = GlyphKind::folder;
        ProjectHue hue = ProjectHue::blue;
        bool operator==(const LabelLook &) const = default;
    };
    LabelLook m_labelLook;
    std::vector<AgentChip *> m_chips;
    std::vector<QShortcut *> m_shortcuts;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
