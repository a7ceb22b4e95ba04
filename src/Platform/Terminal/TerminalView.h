#pragma once

// The terminal widget every engine shares. It draws the frames its
// TerminalSession publishes: only the rows that changed, at most once per
// display frame, on the ticks of the FramePacer that all views share, and
// nothing while it is hidden or scrolled out of sight. It turns keys, the
// mouse, IME composition, focus and pastes into input for the program, and
// offers selection, copy, scrollback, links and font size keys. It never
// parses program output itself.
//
// Keys: a focused view takes every key (it accepts ShortcutOverride) except
// the application's own shortcuts (appShortcuts()), and its bound keys
// (TerminalLook::bindings) act on the view.

#include "Platform/Terminal/TerminalConfig.h"
#include "Platform/Terminal/TerminalCore.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRawFont>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace lindric {

class TerminalSession;

class TerminalView : public QWidget {
    Q_OBJECT
public:
    explicit TerminalView(TerminalSession *session, QWidget *parent = nullptr);
    ~TerminalView() override;

    TerminalSession *session() const;

    // The look: from a shared controller (follows its changes), or set directly.
    void setController(TerminalController *controller);
    void setLook(const TerminalLook &look);
    const TerminalLook &look() const { return m_look; }

    // A clicked link; true when handled. Unset or false: nothing happens.
    std::function<bool(const QUrl &)> onOpenLink;

    // For cores that do not mark soft wraps: a row filled to its last cell
    // is taken to continue on the next one when looking for links.
    void setWrapsFromFilledRows(bool on) { m_wrapsFromFilledRows = on; }

    // The application's shortcuts, which the view lets pass to the window.
    static QList<QKeySequence> &appShortcuts();

    // What is drawn (for tests): the last frame taken from the session.
    const TerminalSnapshot &frame() const { return m_frame; }
    QSize cellSize() const;
    // How many frames moved the drawn rows up instead of drawing them again (for tests).
    int movedFrames() const { return m_movedFrames; }
    QString selectedText() const { return m_lastSelectionText; }
    float fontSize() const { return m_fontSize; }

    // Actions (also reachable through bound keys).
    void copySelection();
    void pasteClipboard();
    void selectAll();
    void scrollLines(int lines);  // positive: up into history
    void scrollToTop();
    void scrollToBottom();
    void changeFontSize(float delta);
    void resetFontSize();

    // The colour a cell colour resolves to in the current look.
    QColor resolve(TerminalColor colour, bool foreground) const;

signals:
    void selectionCopied(const QString &text);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Point {
        long long line = 0;  // absolute: 0 is the oldest line of history
        int column = 0;
        auto operator<=>(const Point &) const = default;
    };
    struct LinkHit {
        QUrl url;
        int row = -1;  // view row of the link's start
        int from = 0;  // its first column there
        int endRow = -1;  // view row of its end (a link may wrap)
        int to = 0;    // its last column there
        bool covers(int r, int x) const
        {
            return !url.isEmpty() && r >= row && r <= endRow && (r > row || x >= from) && (r < endRow || x <= to);
        }
    };

    void onFrameReady();
    void updateMetrics();
    void updateGrid();
    void paintRow(QPainter &p, int row);
    void drawOnGrid(QPainter &p, int font, QPointF origin, const QString &text);
    void repaintAll();
    // On a tick of the shared FramePacer: takes what the session published
    // and asks for the rows that changed to be drawn.
    void takeFrame();
    QRect rowRect(int row) const;
    // How many rows the new frame's content moved up from what the image
    // shows (0: none, or it cannot tell), and moving the image's rows so.
    int scrolledRows(int oldHistory) const;
    void shiftImage(int rows);
    // Whether an ancestor's bounds hide all of the view (a scrolled grid).
    bool isClippedAway() const;
    Point pointAt(const QPoint &pos, bool clampToGrid = true) const;
    long long topLine() const;  // absolute line of view row 0
    bool isSelected(long long line, int column) const;
    bool sendMouse(QMouseEvent *event, int button, bool press, bool motion);
    bool mouseReporting(Qt::KeyboardModifiers mods) const;
    LinkHit linkAt(const QPoint &pos) const;
    void setHoverLink(const LinkHit &hit);
    bool runBinding(QKeyEvent *event);
    void selectWordAt(const Point &p);
    QRect cursorRect() const;

    QPointer<TerminalSession> m_session;
    QPointer<TerminalController> m_controller;
    TerminalLook m_look;
    float m_fontSize = 12;
    QFont m_fonts[4];  // regular, bold, italic, bold italic
    QRawFont m_rawFonts[4];
    qreal m_cellWidth = 8;
    qreal m_cellHeight = 16;
    qreal m_ascent = 12;
    TerminalSnapshot m_frame;
    QImage m_image;
    std::vector<uint8_t> m_rowDirty;
    std::vector<TerminalRow> m_painted;  // each row as the image shows it
    int m_movedFrames = 0;
    bool m_allDirty = true;
    QElapsedTimer m_sinceFrame;  // since the last frame was taken
    QElapsedTimer m_typed;       // since the user's last key
    qint64 m_lastPaintNs = 0;
    QTimer m_blinkTimer;
    bool m_blinkOn = true;
    QString m_preedit;
    int m_preeditCursor = 0;

    bool m_selecting = false;
    bool m_hasSelection = false;
    Point m_anchor, m_head;
    QPoint m_pressPos;
    bool m_pressedOnLink = false;
    int m_mouseButtonsDown = 0;
    QString m_lastSelectionText;
    LinkHit m_hover;
    bool m_wrapsFromFilledRows = false;
};

} // namespace lindric
