#pragma once
// The prompt in which the task of a new session is typed. It edits the
// library's one draft and looks like an empty terminal: the terminal's colours,
// a "›" mark before a growing monospaced field, and a key hint at the bottom.
// Return starts the draft; Esc empties the text or cancels the draft.
//
// Main thread. Owned by its draft tile; holds the Library in a QPointer. Every
// change of the field is written to the draft at once; model changes come back
// on the next event-loop turn. Its colours and its dark or light scheme follow
// the terminal's (TerminalColors). While an input method composes text, Return
// and Esc belong to the input method.

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;

namespace lindric {

class KeyCap;
class Library;

class SessionComposer : public QWidget {
    Q_OBJECT
public:
    // What Esc does: cancel the draft (the grid), or empty its text (alone).
    enum class Escape { cancels, clears };

    SessionComposer(Library *library, Escape escape, std::optional<QString> intro, QWidget *parent = nullptr);

    QPlainTextEdit *field() const;
    // The hint's texts, as shown: the Return text and the Esc text (empty when
    // the Esc part is hidden).
    QString returnHint() const;
    QString escapeHint() const;
    // Whether an input method is composing text in the field.
    bool isComposing() const;

    // Line limits of the field: it grows from one line to eight, then scrolls.
    static constexpr int minimumLines = 1;
    static constexpr int maximumLines = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Field;
    friend class Field;

    void scheduleRefresh();
    void refresh();
    void applyColors();
    void fitFieldHeight();
    void takeFocus();
    void submit();
    void escape();
    void writeText();

    QPointer<Library> m_library;
    Escape m_escape;
    std::optional<QString> m_intro;
    QWidget *m_body = nullptr;
    QLabel *m_introLabel = nullptr;
    QLabel *m_mark = nullptr;
    Field *m_field = nullptr;
    KeyCap *m_returnCap = nullptr;
    QLabel *m_returnText = nullptr;
    KeyCap *m_escapeCap = nullptr;
    QLabel *m_escapeText = nullptr;
    QString m_shownText;
    std::optional<int> m_seenFocusRequest;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
    int m_fittedLines = 0;
};

} // namespace lindric
