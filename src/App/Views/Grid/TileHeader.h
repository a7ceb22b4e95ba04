#pragma once
// The 36 px header of a session tile: the status dot, the idea's title, a
// subtitle (what it is doing or which agent, and its project), then, on hover or
// selection, the idea's controls: its result chip, Claude's remote control,
// pin, Focus and the More menu. Double-click focuses the idea; the context menu
// holds the idea's actions; the tooltip is the idea's task.
//
// Main thread. Drawn in the colour scheme the tile gives it (Theme::setScheme);
// reads the Library and the idea's IdeaSession when the tile refreshes it.

#include "LindricCore/Records.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

namespace lindric {

class ElidedLabel;
class IdeaSession;
class Library;
class ResultTarget;
class StatusDot;

// A small borderless control drawn as a symbol (the header's buttons), with an
// optional capsule behind it.
class HeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    HeaderButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setAccent(bool accent);
    bool isAccent() const { return m_accent; }
    void setCapsule(bool capsule);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    bool m_accent = false;
    bool m_capsule = false;
};

// The result chip: the kind's symbol, the result's label when there is room,
// and an arrow; opens the result beside the terminal.
class ResultChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ResultChip(QWidget *parent = nullptr);
    void setResult(const QString &symbol, const QString &label);
    QString label() const { return m_label; }
    // Whether the label fits the width the chip was given.
    bool showsLabel() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double labelWidth() const;
    QString m_symbol;
    QString m_label;
};

class TileHeader : public QWidget {
    Q_OBJECT
public:
    TileHeader(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);

    // Reads the idea and its session again.
    void refresh(const Idea &idea, IdeaSession *session, bool showsProject, bool showsActions);

    // What the header shows now (for tests and accessibility).
    QString title() const;
    QString subtitle() const;
    bool showsRemoteControl() const;
    bool showsPin() const;
    bool showsFocus() const;
    HeaderButton *remoteControlButton() const { return m_remote; }
    HeaderButton *pinButton() const { return m_pin; }
    HeaderButton *focusButton() const { return m_focus; }
    HeaderButton *moreButton() const { return m_more; }
    ResultChip *resultChip() const { return m_chip; }

    // The subtitle's rule: "Making a copy…" while preparing, else
    // "<project> · <agent>" when showing projects (never the quick project),
    // else the agent's name.
    static QString subtitleFor(const Idea &idea, bool preparing, const std::optional<Project> &project,
                               bool showsProject);
    // The remote-control tooltip for a wish, whether the agent has not caught up
    // and whether the switch waits for the agent to pause.
    static QString remoteControlHelp(bool wanted, bool isChanging, bool waiting);
    // The result kind's symbol.
    static QString symbolFor(const ResultTarget &result);

signals:
    void focusRequested();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void openFocus();
    void placeNames();
    void openResult();

    QPointer<Library> m_library;
    QUuid m_ideaID;
    StatusDot *m_dot = nullptr;
    QWidget *m_names = nullptr;
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_subtitle = nullptr;
    ResultChip *m_chip = nullptr;
    HeaderButton *m_remote = nullptr;
    HeaderButton *m_pin = nullptr;
    HeaderButton *m_focus = nullptr;
    HeaderButton *m_more = nullptr;
};

} // namespace lindric
