#pragma once
// The folder opener's card in the sidebar: what was heard or typed in a text
// field, a microphone button that starts or stops listening, and a status
// line (listening, asking an agent, the problem, or the keys that open and
// cancel). Typing ends listening and replaces what was heard; Return submits;
// Escape anywhere in the card cancels, which removes the opener and the card.
//
// Main thread. The sidebar makes one per opener and deletes it when the
// opener goes; the card holds the opener in a QPointer and keeps no state of
// its own beyond the field's focus. While an agent is asked the field is
// disabled; the card takes the focus first, so Escape still reaches it.

#include "App/Model/Navigation/FolderOpener.h"
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace lindric {


class FolderOpenerCard : public QWidget {
    Q_OBJECT
public:
    explicit FolderOpenerCard(FolderOpener *opener, QWidget *parent = nullptr);

    FolderOpener *opener() const { return m_opener; }
    QLineEdit *field() const { return m_field; }
    QAbstractButton *microphone() const { return m_mic; }
    // The status line's sentence ("Listening. Pause when you're done.",
    // "Asking Claude Code which folder…", the problem); empty while it shows
    // the key hints.
    QString statusText() const;
    // Whether the status line shows the spinner, and the key hints.
    bool showsSpinner() const;
    bool showsKeyHints() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void edited(const QString &text);

    QPointer<FolderOpener> m_opener;
    QAbstractButton *m_mic = nullptr;
    QLineEdit *m_field = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_keyHints = nullptr;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
