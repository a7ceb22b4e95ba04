#pragma once
// The new session being composed, drawn like a session tile: a header with an
// idle dot, "New session" and (in the grid) a Cancel button, the composer,
// then the draft controls. Shown as the grid's draft cell, or alone for a project without
// ideas; alone it has no Cancel button and its Esc only empties the text.
//
// Main thread. Holds the Library in a QPointer. Paints in the dark or light
// scheme that suits the terminal's background, and follows every change of
// the terminal's colours (TerminalColors) and of the desktop's appearance.

#include <QPointer>
#include <QWidget>

#include <optional>

class QToolButton;

namespace lindric {

class Library;
class DraftControls;
class SessionComposer;

class DraftTile : public QWidget {
    Q_OBJECT
public:
    // aloneIntro: set only when the tile is shown alone; it is then the
    // composer's intro line as well.
    DraftTile(Library *library, std::optional<QString> aloneIntro, QWidget *parent = nullptr);

    bool isAlone() const { return m_aloneIntro.has_value(); }
    SessionComposer *composer() const { return m_composer; }
    DraftControls *controls() const { return m_controls; }
    QWidget *header() const { return m_header; }
    // The Cancel button; null when the tile is alone.
    QToolButton *cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyScheme();
    void raiseFocusRequest();

    QPointer<Library> m_library;
    std::optional<QString> m_aloneIntro;
    QWidget *m_header = nullptr;
    QToolButton *m_cancel = nullptr;
    SessionComposer *m_composer = nullptr;
    DraftControls *m_controls = nullptr;
};

} // namespace lindric
