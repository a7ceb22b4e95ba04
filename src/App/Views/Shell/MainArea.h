#pragma once
// The working layout's main column: a header row with the scope's title, a
// count of the sessions that are working or need the user, and the toolbar;
// below it an empty state or the scope's sessions in the layout the Library
// asks for (grid, focus or compare).
//
// Main thread. Holds the Library in a QPointer. The content view is made anew
// only when the rule that chooses it, or what it is for (the project, the
// focused idea), changes; otherwise the one on screen is updated in place.
// Model changes are coalesced into one refresh on the next turn; a session's
// status change refreshes only the count.

#include "App/Views/NextTurn.h"
#include "App/Views/Shell/StatusFollower.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;

namespace lindric {

class Library;
class MainToolbar;
class ScopeTitle;

class MainArea : public QWidget {
    Q_OBJECT
public:
    // What the content rules choose, and for what.
    struct Content {
        enum class Kind { nothing, emptyProject, nothingPinned, noSessions, grid, focus, compare };
        Kind kind = Kind::nothing;
        QUuid projectID{}; // emptyProject, focus, compare
        QUuid ideaID{};    // focus
        bool operator==(const Content &) const = default;
    };

    explicit MainArea(Library *library, QWidget *parent = nullptr);
    ~MainArea() override;

    // The rules, the title and the summary for the Library as it is now.
    static Content contentFor(const Library &library);
    static QString titleFor(const Library &library);
    static QString summaryFor(const Library &library);

    Content content() const { return m_content; }
    QWidget *contentView() const { return m_view; }
    QString title() const;
    QString summary() const;
    MainToolbar *toolbar() const { return m_toolbar; }
    // How many times the content was refreshed, and the summary; for tests and benchmarks.
    int refreshCount() const { return m_refreshes; }
    int summaryCount() const { return m_summaries; }

private:
    void refresh();
    void refreshSummary();
    QWidget *makeView(const Content &content);
    void updateView();

    QPointer<Library> m_library;
    ScopeTitle *m_titles = nullptr;
    MainToolbar *m_toolbar = nullptr;
    QVBoxLayout *m_column = nullptr;
    Content m_content;
    QWidget *m_view = nullptr;
    int m_refreshes = 0;
    int m_summaries = 0;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
    NextTurn m_summarySoon{this, [this] { refreshSummary(); }};
    StatusFollower m_statuses;
};

} // namespace lindric
