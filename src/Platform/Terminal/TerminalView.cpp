/*
 * Draws a terminal session's frames in a widget and turns key, mouse, wheel and input-method
 * events into calls on the session. A frameReady signal books a tick with the pacer; takeFrame()
 * then merges the changes into m_frame, marks rows in m_rowDirty and asks for the next frame.
 * paintEvent() draws the marked rows into m_image, copies that image to the widget and lays the
 * cursor or the pre-edit text over it. m_painted remembers what each image row shows, so that
 * scrolled output can be moved as pixels. Selection points hold absolute lines counted from the
 * oldest line of history, while painting and mouse reports use rows of the view; topLine()
 * converts between the two.
 */
#include "Platform/Terminal/TerminalView.h"

#include "Platform/Terminal/FramePacer.h"
#include "Platform/Terminal/TerminalSession.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lindric {

namespace {

constexpr qint64 minFrameIntervalNs = 15'000'000;  // a little under one display frame

// One painting budget for every view (main thread only): the last paint of
// each view that painted lately. All views are drawn on the same ticks, so
// together they wait long enough that painting terminals takes at most about a
// fifth of the main thread (many flooding views slow their frames down instead
// of taking the whole thread).
constexpr qint64 paintShare = 5;
constexpr qint64 echoWindowMs = 150;  // after a key, within which its echo skips the budget
struct PaintBudget {
    struct Paint {
        qint64 nanoseconds;
        qint64 at;  // on `clock`, milliseconds
    };
    // The key is the view's address, used for comparison only. The view's destructor removes its
    // entry, so a later view at the same address does not inherit an old cost.
    QHash<const void *, Paint> paints;
    QElapsedTimer clock;

    void record(const void *view, qint64 nanoseconds)
    {
        if (!clock.isValid())
            clock.start();
        paints.insert(view, Paint{nanoseconds, clock.elapsed()});
    }
    // Nanoseconds all views that painted within the last second spent on
    // their last paint.
    qint64 recentNs()
    {
        // The clock starts with the first record(); before that the map is empty and the sum is 0.
        const qint64 now = clock.isValid() ? clock.elapsed() : 0;
        qint64 total = 0;
        for (auto it = paints.begin(); it != paints.end();) {
            if (now - it->at > 1000) {
                // erase() already returns the next entry, so the loop must not step again here.
                it = paints.erase(it);
                continue;
            }
            total += it->nanoseconds;
            ++it;
        }
        return total;
    }
};

PaintBudget &paintBudget()
{
    static PaintBudget budget;
    return budget;
}

// Qt reports the symbol a key produced, the encoder wants the key itself, so shifted symbols go
// back to their key on a US layout: Key_Exclam becomes digit1, Key_Plus becomes equal. The range
// branches count from the first member, so letters, digits and function keys must stay consecutive
// in TerminalKey; Key_C gives a + 2.
TerminalKey keyFor(int qtKey, bool keypad)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return TerminalKey(int(TerminalKey::a) + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return keypad ? TerminalKey(int(TerminalKey::kp0) + (qtKey - Qt::Key_0))
                      : TerminalKey(int(TerminalKey::digit0) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20)
        return TerminalKey(int(TerminalKey::f1) + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Return: return TerminalKey::enter;
    case Qt::Key_Enter: return keypad ? TerminalKey::kpEnter : TerminalKey::enter;
    // Both give tab here; keyPressEvent() adds the shift bit for Backtab, which keeps the two
    // apart.
    case Qt::Key_Tab: case Qt::Key_Backtab: return TerminalKey::tab;
    case Qt::Key_Backspace: return TerminalKey::backspace;
    case Qt::Key_Escape: return TerminalKey::escape;
    case Qt::Key_Space: return TerminalKey::space;
    case Qt::Key_Delete: return TerminalKey::deleteKey;
    case Qt::Key_Insert: return TerminalKey::insert;
    case Qt::Key_Home: return TerminalKey::home;
    case Qt::Key_End: return TerminalKey::end;
    case Qt::Key_PageUp: return TerminalKey::pageUp;
    case Qt::Key_PageDown: return TerminalKey::pageDown;
    case Qt::Key_Up: return TerminalKey::up;
    case Qt::Key_Down: return TerminalKey::down;
    case Qt::Key_Left: return TerminalKey::left;
    case Qt::Key_Right: return TerminalKey::right;
    case Qt::Key_Minus: case Qt::Key_Underscore: return keypad ? TerminalKey::kpMinus : TerminalKey::minus;
    case Qt::Key_Plus: return keypad ? TerminalKey::kpPlus : TerminalKey::equal;
    case Qt::Key_Equal: return keypad ? TerminalKey::kpEqual : TerminalKey::equal;
    case Qt::Key_Asterisk: return keypad ? TerminalKey::kpMultiply : TerminalKey::digit8;
    case Qt::Key_Slash: case Qt::Key_Question: return keypad ? TerminalKey::kpDivide : TerminalKey::slash;
    case Qt::Key_Period: case Qt::Key_Greater: return keypad ? TerminalKey::kpDecimal : TerminalKey::period;
    case Qt::Key_Comma: case Qt::Key_Less: return TerminalKey::comma;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return TerminalKey::semicolon;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return TerminalKey::quote;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return TerminalKey::bracketLeft;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return TerminalKey::bracketRight;
    case Qt::Key_Backslash: case Qt::Key_Bar: return TerminalKey::backslash;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return TerminalKey::grave;
    case Qt::Key_Exclam: return TerminalKey::digit1;
    case Qt::Key_At: return TerminalKey::digit2;
    case Qt::Key_NumberSign: return TerminalKey::digit3;
    case Qt::Key_Dollar: return TerminalKey::digit4;
    case Qt::Key_Percent: return TerminalKey::digit5;
    case Qt::Key_AsciiCircum: return TerminalKey::digit6;
    case Qt::Key_Ampersand: return TerminalKey::digit7;
    case Qt::Key_ParenLeft: return TerminalKey::digit9;
    case Qt::Key_ParenRight: return TerminalKey::digit0;
    case Qt::Key_Shift: return TerminalKey::shiftLeft;
    case Qt::Key_Control: return TerminalKey::controlLeft;
    case Qt::Key_Alt: return TerminalKey::altLeft;
    case Qt::Key_Meta: case Qt::Key_Super_L: return TerminalKey::metaLeft;
    case Qt::Key_CapsLock: return TerminalKey::capsLock;
    // Not an error: a letter outside A-Z lands here and is still sent through its text.
    // keyPressEvent() drops the event only when the text is empty too.
    default: return TerminalKey::unidentified;
    }
}

// The character the key gives without Shift on a US layout, so Shift+1, which keyFor() maps to
// digit1, yields '1' and not '!'. Keypad, function and editing keys give 0.
char32_t unshiftedFor(TerminalKey key)
{
    const int k = int(key);
    if (k >= int(TerminalKey::a) && k <= int(TerminalKey::z))
        return char32_t('a' + (k - int(TerminalKey::a)));
    if (k >= int(TerminalKey::digit0) && k <= int(TerminalKey::digit9))
        return char32_t('0' + (k - int(TerminalKey::digit0)));
    switch (key) {
    case TerminalKey::grave: return '`';
    case TerminalKey::backslash: return '\\';
    case TerminalKey::bracketLeft: return '[';
    case TerminalKey::bracketRight: return ']';
    case TerminalKey::comma: return ',';
    case TerminalKey::equal: return '=';
    case TerminalKey::minus: return '-';
    case TerminalKey::period: return '.';
    case TerminalKey::quote: return '\'';
    case TerminalKey::semicolon: return ';';
    case TerminalKey::slash: return '/';
    case TerminalKey::space: return ' ';
    default: return 0;
    }
}

uint8_t modsFor(Qt::KeyboardModifiers m)
{
    uint8_t out = 0;
    if (m & Qt::ShiftModifier)
        out |= TerminalMod::shift;
    if (m & Qt::ControlModifier)
        out |= TerminalMod::control;
    if (m & Qt::AltModifier)
        out |= TerminalMod::alt;
    if (m & Qt::MetaModifier)
        out |= TerminalMod::super;
    return out;
}

bool isWordChar(char32_t c)
{
    // Code point 0 is an empty cell, which ends a word.
    if (c == 0)
        return false;
    if (QChar::isLetterOrNumber(c))
        return true;
    static const QString extra = QStringLiteral("_-./~:@%+#?&=");
    // The extra characters keep paths, addresses and options together in one word. The range test
    // must come before the narrowing to 16 bits: U+1002D would otherwise be cut to 0x2D and pass
    // as "-".
    return c < 0x80 && extra.contains(QChar(char16_t(c)));
}

// Palette entries 16-255: the 6x6x6 colour cube, then the grey ramp.
QRgb extendedColour(int index)
{
    if (index >= 232) {
        // Index 232 gives 8 and index 255 gives 238, so the ramp holds neither pure black nor pure
        // white.
        const int v = 8 + 10 * (index - 232);
        return qRgb(v, v, v);
    }
    const int i = index - 16;
    // The step from 0 to 1 is larger than the others: the levels are 0, 95, 135, 175, 215, 255.
    // Index 196 is cube position 180, which splits into 5, 0, 0 and gives the red (255, 0, 0).
    auto level = [](int n) { return n == 0 ? 0 : 55 + 40 * n; };
    return qRgb(level(i / 36), level(i / 6 % 6), level(i % 6));
}

// A row's text with the column of every UTF-16 unit.
QString rowText(const TerminalRow &row, std::vector<int> &columns)
{
    QString text;
    columns.clear();
    for (int x = 0; x < int(row.cells.size()); ++x) {
        const TerminalCell &c = row.cells[size_t(x)];
        // A cell of width 0 is covered by the wide character before it and adds no text of its
        // own.
        if (c.width == 0)
            continue;
        QString s;
        if (auto it = row.clusters.constFind(x); it != row.clusters.constEnd())
            s = *it;
        else if (c.codepoint == 0)
            s = QStringLiteral(" ");
        else
            s = QString::fromUcs4(&c.codepoint, 1);
        text += s;
        // Keeps `columns` as long as `text`, so an offset in the text indexes it directly. A
        // character of two UTF-16 units in column 4 adds 4 twice.
        columns.insert(columns.end(), size_t(s.size()), x);
    }
    return text;
}

} // namespace

// One list for all views, handed out by reference: a change made by a caller applies from the next
// key on, since event() reads the list for each ShortcutOverride.
QList<QKeySequence> &TerminalView::appShortcuts()
{
    static QList<QKeySequence> keys = [] {
        QList<QKeySequence> k;
        for (const char *s : {"Ctrl+Shift+T", "Ctrl+Shift+N", "Ctrl+Alt+Shift+T", "Ctrl+Shift+O", "Ctrl+Alt+O",
                              "Ctrl+Shift+W", "Ctrl+Shift+P", "Ctrl+Shift+Return", "Ctrl+Alt+C", "Ctrl+Alt+I",
                              "Ctrl+Shift+R", "Ctrl+Shift+K", "Ctrl+Shift+J", "Ctrl+PgDown", "Ctrl+PgUp",
                              "Ctrl+Alt+G", "Ctrl+,", "Ctrl+Shift+Q", "Ctrl+1", "Ctrl+2", "Ctrl+3"})
            k.append(QKeySequence(QString::fromLatin1(s)));
        for (int i = 1; i <= 9; ++i)
            k.append(QKeySequence(QStringLiteral("Alt+%1").arg(i)));
        return k;
    }();
    return keys;
}

TerminalView::TerminalView(TerminalSession *session, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Tells Qt not to clear the widget before painting, so paintEvent() has to cover all of it;
    // the copy of m_image does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button are needed for underlining links under the pointer and for programs
    // that ask for all motion.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // A default look has to be in place before updateMetrics(), which reads its font family, and
    // before m_fontSize is set from it.
    m_look = TerminalLook::resolve(TerminalConfig{});
    m_fontSize = m_look.fontSize;
    updateMetrics();
    m_blinkTimer.setInterval(600);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOn = !m_blinkOn;
        // No row is marked here, so this paint copies the image as it is and only the cursor on
        // top changes.
        update(cursorRect().adjusted(-2, -2, 2, 2));
    });
    if (session)
        connect(session, &TerminalSession::frameReady, this, &TerminalView::onFrameReady);
    resize(480, 640);
}

TerminalView::~TerminalView()
{
    // Both hold something under this view's address: its share of the painting budget, and perhaps
    // a pending tick whose callback would use the view after its end.
    paintBudget().paints.remove(this);
    FramePacer::shared().cancel(this);
}

TerminalSession *TerminalView::session() const
{
    return m_session.data();
}

void TerminalView::setController(TerminalController *controller)
{
    // Without this, the former controller's lookChanged would still replace the look.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller) {
        connect(controller, &TerminalController::lookChanged, this, [this] {
            if (m_controller) {
                // Both sizes are read first because setLook() may overwrite them. With a look of
                // 12 points zoomed to 15 and a new look of 14, setLook() sets 14 and the
                // difference of +1 brings back 15. If only colours changed, m_fontSize is still 15
                // and the difference is 0.
                const float size = m_fontSize;
                const float base = m_look.fontSize;
                setLook(m_controller->look());
                if (size != base)  // keep the user's own font size
                    changeFontSize(size - m_fontSize);
            }
        });
        setLook(controller->look());
    }
}

void TerminalView::setLook(const TerminalLook &look)
{
    // Has to be compared before m_look is overwritten. The look's own size is compared, not
    // m_fontSize, so a change of colours alone leaves a zoomed font as it is.
    const bool fontChanged = look.fontFamily != m_look.fontFamily || look.fontSize != m_look.fontSize;
    m_look = look;
    if (fontChanged) {
        m_fontSize = look.fontSize;
        updateMetrics();
        updateGrid();
    }
    // rgb() carries alpha in its top byte; the mask leaves the 0xRRGGBB form the session expects.
    if (m_session)
        m_session->setReportedColours(look.foreground.rgb() & 0xFFFFFF, look.background.rgb() & 0xFFFFFF,
                                      look.cursorColor.rgb() & 0xFFFFFF);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, look.background);
    setPalette(pal);
    m_blinkOn = true;
    repaintAll();
}

QSize TerminalView::cellSize() const
{
    return QSize(int(std::ceil(m_cellWidth)), int(std::ceil(m_cellHeight)));
}

void TerminalView::updateMetrics()
{
    QFont font(m_look.fontFamily);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(m_fontSize);
    font.setKerning(false);
    // The index is a pair of bits, 1 for bold and 2 for italic, and 3 is both. paintRow() and the
    // block cursor compute the same index, so the order must not change.
    m_fonts[0] = font;
    m_fonts[1] = font;
    m_fonts[1].setBold(true);
    m_fonts[2] = font;
    m_fonts[2].setItalic(true);
    m_fonts[3] = m_fonts[1];
    m_fonts[3].setItalic(true);
    for (int i = 0; i < 4; ++i)
        m_rawFonts[i] = QRawFont::fromFont(m_fonts[i]);
    const QFontMetricsF metrics(font);
    // A whole number of pixels, and at least 1 because updateGrid() and pointAt() divide by it.
    // All four fonts share the cell of the regular one, so bold and italic text stays in the same
    // columns.
    m_cellWidth = std::max<qreal>(1, std::round(metrics.horizontalAdvance(QLatin1Char('M'))));
    m_cellHeight = std::max<qreal>(1, std::ceil(metrics.height()));
    m_ascent = std::round(metrics.ascent());
}

void TerminalView::updateGrid()
{
    if (!m_session)
        return;
    // Only whole cells count: a width of 480 with a padding of 8 leaves 464, and cells 9 wide give
    // 51 columns. A view smaller than its padding gives a negative size, which the lower bound
    // turns into one column or row. The pixel size passed on covers the cells alone, without
    // padding or remainder.
    const int w = width() - 2 * m_look.paddingX;
    const int h = height() - 2 * m_look.paddingY;
    const int cols = std::max(1, int(w / m_cellWidth));
    const int rows = std::max(1, int(h / m_cellHeight));
    m_session->resize(PtySize{cols, rows, int(cols * m_cellWidth), int(rows * m_cellHeight)});
}

void TerminalView::resizeEvent(QResizeEvent *)
{
    updateGrid();
    repaintAll();
}

void TerminalView::showEvent(QShowEvent *)
{
    updateGrid();
    repaintAll();
    // Starts the cycle: the session publishes a frame only when asked, and later requests come
    // from takeFrame().
    if (m_session)
        m_session->requestFrame();
}

void TerminalView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        repaintAll();
    QWidget::changeEvent(event);
}

void TerminalView::repaintAll()
{
    // update() alone would only copy the old image again; the flag makes the next paint draw every
    // row into it.
    m_allDirty = true;
    update();
}

void TerminalView::onFrameReady()
{
    if (m_session)
        FramePacer::shared().request(this, [this] { takeFrame(); });
}

void TerminalView::takeFrame()
{
    if (!m_session)
        return;
    // A view waits as long as all views' painting asks (see PaintBudget); a
    // frame that waits is taken on a later tick, with everything that
    // changed meanwhile.
    // Right after a key, what the program echoes is drawn on the next tick.
    const bool echoing = m_typed.isValid() && m_typed.elapsed() < echoWindowMs;
    // With three views that last needed 2 ms each, the sum of 6 ms times 5 makes every one of them
    // wait 30 ms. A single view at 2 ms would get 10 ms, so the floor of 15 ms applies. The view's
    // own last paint is included separately because its entry in the budget expires after a
    // second.
    const qint64 interval = echoing ? minFrameIntervalNs
                                    : std::max(minFrameIntervalNs, std::max(m_lastPaintNs, paintBudget().recentNs()) * paintShare);
    // The frame stays with the session, and no new one is requested, until a later tick finds the
    // interval over.
    if (m_sinceFrame.isValid() && m_sinceFrame.nsecsElapsed() < interval) {
        FramePacer::shared().request(this, [this] { takeFrame(); });
        return;
    }
    m_sinceFrame.start();
    // Both values must be read before m_frame is overwritten: the cell the cursor leaves needs
    // repainting, and the growth of the history shows how far the output scrolled.
    const QRect oldCursor = cursorRect();
    const int oldHistory = m_frame.scrollbackLines;
    if (m_session->takeFrame(m_frame)) {
        // Grows but never shrinks, and marks not yet painted are kept.
        m_rowDirty.resize(std::max(m_rowDirty.size(), m_frame.dirty.size()), 0);
        QRegion dirty;
        // Has to be asked before any row is marked below, since scrolledRows() gives up as soon as
        // one mark is set.
        if (const int shift = scrolledRows(oldHistory); shift > 0) {
            shiftImage(shift);
            ++m_movedFrames;
            const int rows = int(m_frame.lines.size());
            // Every pixel of the grid may have moved, so the whole area is copied to the widget,
            // even though only a few rows are drawn anew.
            dirty += QRect(0, rowRect(0).top(), width(), rowRect(rows - 1).bottom() + 1 - rowRect(0).top());
            // Compares each row with what the image holds after the move, so a line that changed
            // while it scrolled is drawn again. It is also right when shiftImage() moved nothing,
            // because m_painted then still describes the unmoved image.
            for (int r = 0; r < rows; ++r)
                m_rowDirty[size_t(r)] = !(m_painted[size_t(r)] == m_frame.lines[size_t(r)]);
        } else {
            for (size_t i = 0; i < m_frame.dirty.size(); ++i) {
                if (!m_frame.dirty[i])
                    continue;
                m_rowDirty[i] = 1;
                dirty += rowRect(int(i));
            }
        }
        // Nobody looks (hidden, or scrolled out of sight): the rows stay
        // marked and are drawn when the view is exposed again.
        if (isVisible() && !isClippedAway()) {
            // Pre-edit text can reach far beyond the cursor's cell, so its area is not worked out
            // here and the whole widget is updated.
            if (m_allDirty || !m_preedit.isEmpty()) {
                update();
            } else {
                dirty += oldCursor.adjusted(-2, -2, 2, 2);
                dirty += cursorRect().adjusted(-2, -2, 2, 2);
                update(dirty);
            }
        }
    }
    // The next frame is published once something changes.
    m_session->requestFrame();
}

int TerminalView::scrolledRows(int oldHistory) const
{
    // Output that scrolls the screen changes every row, but most rows only
    // moved up: their pixels are moved instead of drawn again. Only when the
    // image holds exactly what m_painted says (nothing waits to be drawn, no
    // link underlined under the pointer, rows on whole device pixels).
    const int rows = int(m_frame.lines.size());
    if (m_allDirty || rows < 2 || int(m_painted.size()) != rows || m_frame.scrollOffset != 0 || !m_hover.url.isEmpty()
        || m_image.isNull())
        return 0;
    if (std::any_of(m_rowDirty.begin(), m_rowDirty.end(), [](uint8_t d) { return d != 0; }))
        return 0;
    const qreal dpr = m_image.devicePixelRatio();
    // A cell 17 high at a scale of 1.5 takes 25.5 device pixels, and moving whole image lines
    // would leave the rows half a pixel off. At a scale of 2 it takes 34 and can be moved.
    const qreal rowPixels = m_cellHeight * dpr;
    if (rowPixels != std::round(rowPixels) || m_look.paddingY * dpr != std::round(m_look.paddingY * dpr))
        return 0;
    // A different number of columns means that the grid was resized and the old rows no longer
    // fit. A cleared first row has no cells and tells nothing, so it is let through.
    if (!m_painted[0].cells.empty() && m_painted[0].cells.size() != m_frame.lines[0].cells.size())
        return 0;
    // At least half of the rows both pictures share must agree, and at least one. With 24 rows and
    // a shift of 1, 23 rows overlap and 12 must match. A wrong guess costs only redrawing, because
    // takeFrame() compares each row afterwards.
    auto matches = [&](int shift) {
        int same = 0;
        for (int r = 0; r + shift < rows; ++r)
            same += m_frame.lines[size_t(r)] == m_painted[size_t(r + shift)];
        return same * 2 >= rows - shift && same > 0;
    };
    // Lines that left the screen for the history since the last frame, which is the exact shift
    // when output merely scrolled. Growth by a full screen or more leaves nothing to reuse.
    const int grown = m_frame.scrollbackLines - oldHistory;
    if (grown > 0 && grown < rows && matches(grown))
        return grown;
    // A full history no longer grows: try the usual few lines at a time
    // (not under a selection, which keeps to its absolute lines).
    if (m_hasSelection)
        return 0;
    for (int shift = 1; shift <= std::min(4, rows - 1); ++shift)
        if (shift != grown && matches(shift))
            return shift;
    return 0;
}

// Moves the pixels of the rows that stay and keeps m_painted in step. With 24 rows of 20 pixels
// and a shift of 2, 440 image lines move up by 40. It relies on the whole-pixel test in
// scrolledRows().
void TerminalView::shiftImage(int rows)
{
    const qreal dpr = m_image.devicePixelRatio();
    const int top = int(std::round(m_look.paddingY * dpr));
    const int rowPixels = int(std::round(m_cellHeight * dpr));
    const int total = int(m_frame.lines.size());
    const int moved = (total - rows) * rowPixels;
    // Leaving here is harmless only because neither the image nor m_painted has been touched; the
    // two must change together or not at all.
    if (top + (total * rowPixels) > m_image.height())
        return;
    uchar *bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    // Source and target overlap whenever fewer than half of the rows scroll away, which memcpy
    // does not allow.
    std::memmove(bits + top * stride, bits + (top + rows * rowPixels) * stride, size_t(moved) * size_t(stride));
    std::rotate(m_painted.begin(), m_painted.begin() + rows, m_painted.end());
    // The image still shows old pixels on the freed rows at the bottom. Clearing their records
    // makes the new lines there compare as different, so they are drawn.
    for (int r = total - rows; r < total; ++r)
        m_painted[size_t(r)] = TerminalRow{};
}

QRect TerminalView::rowRect(int row) const
{
    // Rounded outwards, so fractional positions cannot leave an unpainted strip between two rows;
    // neighbours may overlap by a pixel instead.
    const int top = int(std::floor(m_look.paddingY + row * m_cellHeight));
    const int bottom = int(std::ceil(m_look.paddingY + (row + 1) * m_cellHeight));
    return QRect(0, top, width(), bottom - top);
}

bool TerminalView::isClippedAway() const
{
    // The rectangle is carried into each ancestor's coordinates and cut to that ancestor. A view
    // 640 high at y = -700 in its parent ends above the parent's top edge, so nothing remains and
    // it counts as clipped away.
    QRect r = rect();
    for (const QWidget *w = this; w && !w->isWindow(); w = w->parentWidget()) {
        r.translate(w->pos());
        const QWidget *parent = w->parentWidget();
        if (!parent)
            break;
        r &= parent->rect();
        if (r.isEmpty())
            return true;
    }
    return false;
}

QColor TerminalView::resolve(TerminalColor colour, bool foreground) const
{
    switch (colour.kind()) {
    case TerminalColor::rgb:
        return QColor::fromRgb(colour.rgbValue());
    case TerminalColor::palette:
        // The look sets the first 16 colours only; the others are computed and stay the same in
        // every theme.
        if (colour.index() < 16)
            return m_look.palette[colour.index()];
        return QColor::fromRgb(extendedColour(colour.index()));
    case TerminalColor::defaultForeground:
        return m_look.foreground;
    case TerminalColor::defaultBackground:
        return m_look.background;
    }
    return foreground ? m_look.foreground : m_look.background;
}

long long TerminalView::topLine() const
{
    // The absolute line shown in the view's first row: with 1000 lines of history and a scroll
    // offset of 10 it is 990, and with no offset the first line of the screen, 1000.
    return static_cast<long long>(m_frame.scrollbackLines) - m_frame.scrollOffset;
}

bool TerminalView::isSelected(long long line, int column) const
{
    if (!m_hasSelection)
        return false;
    // The head lies before the anchor when the user drags backwards, so the two are ordered first.
    // Both ends belong to the selection: with anchor and head on one cell, that cell is selected.
    Point a = std::min(m_anchor, m_head);
    Point b = std::max(m_anchor, m_head);
    const Point p{line, column};
    return p >= a && p <= b;
}

void TerminalView::paintRow(QPainter &p, int row)
{
    const qreal y = m_look.paddingY + row * m_cellHeight;
    const QRectF rowRect(0, y, width(), m_cellHeight);
    // The image keeps its old pixels between paints, so the row is wiped before anything is drawn
    // over it.
    p.fillRect(rowRect, m_look.background);
    if (row >= int(m_frame.lines.size()))
        return;
    const TerminalRow &line = m_frame.lines[size_t(row)];
    // After a change in the number of rows, the old records no longer belong to their positions;
    // blank ones keep scrolledRows() from trusting them.
    if (m_painted.size() != m_frame.lines.size())
        m_painted.assign(m_frame.lines.size(), TerminalRow{});
    // What the image now holds on this row (with a link underlined, nothing:
    // such a row never counts as moved).
    m_painted[size_t(row)] = m_hover.url.isEmpty() ? line : TerminalRow{};
    const long long absolute = topLine() + row;
    const int cols = int(line.cells.size());
    const QColor selectionFg = m_look.selectionForeground.value_or(QColor());

    struct Resolved {
        QColor fg, bg;
    };
    // The order of the steps decides the result. Bold brightens palette colours 0-7 first (1
    // becomes 9), then inverse swaps, and faint mixes with the background that is really shown:
    // 200 on 0 becomes 100. The selection overrides these, and invisible comes last so that hidden
    // text stays hidden inside a selection.
    auto colours = [&](const TerminalCell &c, int x) {
        QColor fg = resolve(c.foreground, true);
        QColor bg = resolve(c.background, false);
        if ((c.flags & TerminalCellFlag::bold) && c.foreground.kind() == TerminalColor::palette && c.foreground.index() < 8)
            fg = m_look.palette[size_t(c.foreground.index() + 8)];
        if (c.flags & TerminalCellFlag::inverse)
            std::swap(fg, bg);
        if (c.flags & TerminalCellFlag::faint)
            fg = QColor((fg.red() + bg.red()) / 2, (fg.green() + bg.green()) / 2, (fg.blue() + bg.blue()) / 2);
        if (isSelected(absolute, x)) {
            bg = m_look.selectionBackground;
            if (selectionFg.isValid())
                fg = selectionFg;
        }
        if (c.flags & TerminalCellFlag::invisible)
            fg = bg;
        return Resolved{fg, bg};
    };

    // Backgrounds first, in runs.
    int x = 0;
    // The whole row gets its backgrounds before any text, or the fill of one cell would cut off a
    // glyph that leans over from its neighbour.
    while (x < cols) {
        const Resolved r = colours(line.cells[size_t(x)], x);
        int end = x + 1;
        while (end < cols && colours(line.cells[size_t(end)], end).bg == r.bg)
            ++end;
        // Runs in the look's own background are skipped, since the fill at the top already covers
        // them.
        if (r.bg != m_look.background)
            p.fillRect(QRectF(m_look.paddingX + x * m_cellWidth, y, (end - x) * m_cellWidth, m_cellHeight), r.bg);
        x = end;
    }

    // Text: runs of plain ASCII in one style together, everything else per cell.
    const qreal baseline = y + m_ascent;
    QString run;
    int runStart = 0;
    QColor runColour;
    int runFont = -1;
    uint8_t runDecor = 0;
    // Draws the collected run in the style it was collected with, so it has to be called before
    // the run variables take their new values. Underline and strikethrough are drawn as lines up
    // to endColumn, separate from the glyphs.
    auto flush = [&](int endColumn) {
        if (run.isEmpty())
            return;
        p.setFont(m_fonts[runFont]);
        p.setPen(runColour);
        drawOnGrid(p, runFont, QPointF(m_look.paddingX + runStart * m_cellWidth, baseline), run);
        if (runDecor) {
            const qreal x0 = m_look.paddingX + runStart * m_cellWidth;
            const qreal x1 = m_look.paddingX + endColumn * m_cellWidth;
            if (runDecor & TerminalCellFlag::underline)
                p.drawLine(QPointF(x0, baseline + 2), QPointF(x1, baseline + 2));
            if (runDecor & TerminalCellFlag::strikethrough)
                p.drawLine(QPointF(x0, y + m_cellHeight / 2), QPointF(x1, y + m_cellHeight / 2));
        }
        run.clear();
    };

    for (x = 0; x < cols; ++x) {
        const TerminalCell &c = line.cells[size_t(x)];
        if (c.width == 0)
            continue;
        const Resolved r = colours(c, x);
        const int font = ((c.flags & TerminalCellFlag::bold) ? 1 : 0) | ((c.flags & TerminalCellFlag::italic) ? 2 : 0);
        uint8_t decor = c.flags & (TerminalCellFlag::underline | TerminalCellFlag::strikethrough);
        if (m_hover.covers(row, x))
            decor |= TerminalCellFlag::underline;
        const bool cluster = line.clusters.contains(x);
        const bool blank = c.codepoint == 0 && !cluster;
        // Only these cells can share one text call with a glyph per cell. Clusters, wide
        // characters and anything outside printable ASCII may need several glyphs or a fallback
        // font.
        const bool simple = blank || (!cluster && c.codepoint >= 0x20 && c.codepoint < 0x7F && c.width == 1);
        if (!simple || r.fg != runColour || font != runFont || decor != runDecor) {
            flush(x);
            runStart = x;
            runColour = r.fg;
            runFont = font;
            runDecor = decor;
        }
        if (blank) {
            // Blanks join the run (one text call a line); a run never starts with them.
            if (run.isEmpty() && !decor) {
                // The start moves along with each leading blank, because the next character may
                // have the same style and then would not set a start of its own. Underlined or
                // struck-through blanks are kept, as their lines must be drawn.
                runStart = x + 1;
                continue;
            }
            run += QLatin1Char(' ');
            continue;
        }
        if (simple) {
            run += QChar(char16_t(c.codepoint));
            continue;
        }
        flush(x);
        const QString text = cluster ? line.clusters.value(x) : QString::fromUcs4(&c.codepoint, 1);
        p.setFont(m_fonts[font]);
        p.setPen(r.fg);
        const qreal cellX = m_look.paddingX + x * m_cellWidth;
        const qreal cellW = std::max<int>(1, c.width) * m_cellWidth;
        // Glyphs from fallback fonts may be wider than their cells: keep them inside.
        p.save();
        p.setClipRect(QRectF(cellX, y, cellW, m_cellHeight));
        p.drawText(QRectF(cellX, y, cellW, m_cellHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
        p.restore();
        if (decor & TerminalCellFlag::underline)
            p.drawLine(QPointF(cellX, baseline + 2), QPointF(cellX + cellW, baseline + 2));
        if (decor & TerminalCellFlag::strikethrough)
            p.drawLine(QPointF(cellX, y + m_cellHeight / 2), QPointF(cellX + cellW, y + m_cellHeight / 2));
        // The next run begins after all columns of this character. Font -1 matches no real index,
        // so the next cell opens a new run whatever its style.
        runStart = x + std::max<int>(1, c.width);
        runFont = -1;
    }
    flush(cols);
}

void TerminalView::drawOnGrid(QPainter &p, int font, QPointF origin, const QString &text)
{
    // Each glyph at the start of its cell: the font's own advance differs
    // from the cell width by a fraction of a pixel, which adds up over a line.
    const QRawFont &raw = m_rawFonts[font];
    QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(text) : QList<quint32>();
    // Placing glyphs by index needs exactly one glyph for each character. Glyph 0 means that the
    // font lacks the character, and a raw font has no fallback. In both cases each character is
    // drawn by itself at its column, where QPainter can choose another font.
    if (glyphs.size() != text.size() || glyphs.contains(0u)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            p.drawText(QPointF(origin.x() + qreal(i) * m_cellWidth, origin.y()), QString(text.at(i)));
        return;
    }
    QList<QPointF> positions(glyphs.size());
    for (qsizetype i = 0; i < glyphs.size(); ++i)
        positions[i] = QPointF(qreal(i) * m_cellWidth, 0);
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    p.drawGlyphRun(origin, run);
}

QRect TerminalView::cursorRect() const
{
    // The cursor's row counts from the top of the live screen, so scrolling back moves it down:
    // row 20 with an offset of 5 is view row 25. The result may lie outside the view; paintEvent()
    // checks that before it draws the cursor.
    const int row = m_frame.cursor.row + m_frame.scrollOffset;
    return QRect(int(m_look.paddingX + m_frame.cursor.column * m_cellWidth), int(m_look.paddingY + row * m_cellHeight),
                 int(std::ceil(m_cellWidth)), int(std::ceil(m_cellHeight)));
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QElapsedTimer paintClock;
    paintClock.start();
    const qreal dpr = devicePixelRatioF();
    // The image is kept in device pixels so that text stays sharp on scaled displays: 480x640 at a
    // scale of 1.5 gives 720x960. A new image has undefined contents, hence the full redraw.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_RGB32);
        m_image.setDevicePixelRatio(dpr);
        m_allDirty = true;
    }
    {
        QPainter ip(&m_image);
        ip.setRenderHint(QPainter::TextAntialiasing);
        if (m_allDirty) {
            ip.fillRect(QRect(QPoint(0, 0), size()), m_look.background);
            for (int r = 0; r < int(m_frame.lines.size()); ++r)
                paintRow(ip, r);
        } else {
            for (int r = 0; r < int(m_frame.lines.size()) && r < int(m_rowDirty.size()); ++r)
                if (m_rowDirty[size_t(r)])
                    paintRow(ip, r);
        }
    }
    // From here on the image agrees with m_frame, which scrolledRows() needs before it may move
    // pixels.
    m_allDirty = false;
    std::fill(m_rowDirty.begin(), m_rowDirty.end(), 0);

    QPainter p(this);
    p.drawImage(0, 0, m_image);

    // The cursor and IME pre-edit on top.
    const int cursorRow = m_frame.cursor.row + m_frame.scrollOffset;
    // Cursor and pre-edit go onto the widget and not into m_image, so a blink or a cursor move
    // needs no row drawn again. A cursor that scrolling has pushed out of the view is left out.
    const bool cursorShown = m_frame.cursor.visible && cursorRow >= 0 && cursorRow < m_frame.rows;
    if (!m_preedit.isEmpty() && cursorShown) {
        const QRect r = cursorRect();
        QFontMetricsF fm(m_fonts[0]);
        const qreal w = std::max<qreal>(fm.horizontalAdvance(m_preedit), m_cellWidth);
        // Covers the cells under the composed text, which would otherwise show through; the image
        // keeps them for when the composition ends.
        p.fillRect(QRectF(r.x(), r.y(), w, r.height()), m_look.background);
        p.setFont(m_fonts[0]);
        p.setPen(m_look.foreground);
        p.drawText(QPointF(r.x(), r.y() + m_ascent), m_preedit);
        p.drawLine(QPointF(r.x(), r.y() + m_cellHeight - 1), QPointF(r.x() + w, r.y() + m_cellHeight - 1));
    } else if (cursorShown) {
        const QRect r = cursorRect();
        const bool focused = hasFocus();
        if (!focused) {
            p.setPen(m_look.cursorColor);
            p.setBrush(Qt::NoBrush);
            // One pixel less on each side because drawRect() with a pen of one pixel paints beyond
            // the rectangle's width and height.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        } else if (m_blinkOn || !m_look.cursorBlinks) {
            switch (m_look.cursorStyle) {
            case TerminalCursorStyle::block: {
                p.fillRect(r, m_look.cursorColor);
                // The block has just covered the character under the cursor, so it is drawn once
                // more in the cursor's text colour, with the font of its cell.
                const TerminalRow *line = size_t(cursorRow) < m_frame.lines.size() ? &m_frame.lines[size_t(cursorRow)] : nullptr;
                if (line && size_t(m_frame.cursor.column) < line->cells.size()) {
                    const TerminalCell &c = line->cells[size_t(m_frame.cursor.column)];
                    if (c.codepoint) {
                        const QString text = line->clusters.value(m_frame.cursor.column, QString::fromUcs4(&c.codepoint, 1));
                        p.setFont(m_fonts[((c.flags & TerminalCellFlag::bold) ? 1 : 0) | ((c.flags & TerminalCellFlag::italic) ? 2 : 0)]);
                        p.setPen(m_look.cursorText);
                        p.drawText(QPointF(r.x(), r.y() + m_ascent), text);
                    }
                }
                break;
            }
            case TerminalCursorStyle::bar:
                p.fillRect(QRect(r.x(), r.y(), 2, r.height()), m_look.cursorColor);
                break;
            case TerminalCursorStyle::underline:
                p.fillRect(QRect(r.x(), r.bottom() - 1, r.width(), 2), m_look.cursorColor);
                break;
            }
        }
    }
    // The measured time sets how long takeFrame() waits before the next frame, so it has to
    // include the copy to the widget as well as the rows.
    m_lastPaintNs = paintClock.nsecsElapsed();
    paintBudget().record(this, m_lastPaintNs);
}

// --- Keys ---

bool TerminalView::event(QEvent *event)
{
    // Qt asks here before it triggers a shortcut. Accepting claims the key, which then arrives as
    // a normal key press for the terminal; the listed application shortcuts go to the base class
    // so that they can still fire.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence seq(key->keyCombination());
        for (const QKeySequence &s : appShortcuts())
            if (s.matches(seq) == QKeySequence::ExactMatch)
                return QWidget::event(event);
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab go to the program, not to focus changes.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalView::runBinding(QKeyEvent *event)
{
    // The keypad flag is left out, so a binding also matches the same key on the keypad.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    int key = event->key();
    if (key == Qt::Key_Plus && (mods & Qt::ControlModifier))
        key = Qt::Key_Equal;  // Ctrl+= and Ctrl++ are the same key
    auto matches = [&](const TerminalBinding &b, Qt::KeyboardModifiers m, int k) {
        // Only the first chord of a binding's sequence is compared.
        const QKeyCombination combo = b.key[0];
        return combo.key() == k && combo.keyboardModifiers() == m;
    };
    for (const TerminalBinding &b : m_look.bindings) {
        bool hit = matches(b, mods, key);
        // Shifted punctuation: Ctrl+Shift+= arrives as Ctrl+Shift++ on many layouts.
        if (!hit && key == Qt::Key_Equal)
            hit = matches(b, mods & ~Qt::ShiftModifier, key);
        if (!hit)
            continue;
        switch (b.action) {
        case TerminalAction::copyToClipboard: copySelection(); break;
        case TerminalAction::pasteFromClipboard: pasteClipboard(); break;
        case TerminalAction::selectAll: selectAll(); break;
        case TerminalAction::increaseFontSize: changeFontSize(1); break;
        case TerminalAction::decreaseFontSize: changeFontSize(-1); break;
        case TerminalAction::resetFontSize: resetFontSize(); break;
        // One row less than a page, so a line of the old page stays in sight: 23 lines for 24
        // rows.
        case TerminalAction::scrollPageUp: scrollLines(std::max(1, m_frame.rows - 1)); break;
        case TerminalAction::scrollPageDown: scrollLines(-std::max(1, m_frame.rows - 1)); break;
        case TerminalAction::scrollToTop: scrollToTop(); break;
        case TerminalAction::scrollToBottom: scrollToBottom(); break;
        }
        // The first matching binding uses up the key even when its action had nothing to do. A
        // copy without a selection, for example, does not reach the program.
        return true;
    }
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    if (!m_session)
        return;
    if (runBinding(event))
        return;
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    TerminalKeyEvent key;
    key.key = keyFor(event->key(), keypad);
    key.mods = modsFor(event->modifiers());
    if (event->key() == Qt::Key_Backtab)
        key.mods |= TerminalMod::shift;
    // The modifier is withheld from the encoder, while the text that the key produced with Alt is
    // still passed on.
    if (!m_look.optionAsAlt)
        key.mods &= uint8_t(~TerminalMod::alt);
    key.action = event->isAutoRepeat() ? TerminalKeyEvent::Action::repeat : TerminalKeyEvent::Action::press;
    QString text = event->text();
    // Control characters are the encoder's business; it wants printable text.
    if (!text.isEmpty() && (text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F))
        text.clear();
    key.text = text;
    key.unshifted = unshiftedFor(key.key);
    if (key.key == TerminalKey::unidentified && text.isEmpty())
        return;  // a lone modifier or a key with nothing to send
    // Must come before the selection is cleared below: pressing Ctrl or Shift on the way to a copy
    // shortcut would otherwise drop the very text to be copied.
    if (key.key == TerminalKey::shiftLeft || key.key == TerminalKey::controlLeft || key.key == TerminalKey::altLeft
        || key.key == TerminalKey::metaLeft || key.key == TerminalKey::capsLock)
        return;
    m_blinkOn = true;
    if (m_hasSelection) {
        m_hasSelection = false;
        repaintAll();
    }
    m_session->sendKey(key);
    // Opens the window of 150 ms in which takeFrame() ignores the painting budget, so that the
    // echo appears without delay even while other views are busy.
    m_typed.start();
    event->accept();
}

void TerminalView::keyReleaseEvent(QKeyEvent *event)
{
    // Releases are not passed to the program; accepting them keeps them from travelling on to the
    // parent widget.
    event->accept();
}

// --- Actions ---

void TerminalView::copySelection()
{
    if (!m_hasSelection || !m_session)
        return;
    const Point a = std::min(m_anchor, m_head);
    const Point b = std::max(m_anchor, m_head);
    // The text is computed on another thread and arrives later, when the view may be gone; the
    // guarded pointer turns that case into a no-op.
    QPointer<TerminalView> self(this);
    m_session->requestText(int(a.line), a.column, int(b.line), b.column, [self](const QString &text) {
        if (!self)
            return;
        self->m_lastSelectionText = text;
        if (QClipboard *clip = QGuiApplication::clipboard())
            clip->setText(text);
        emit self->selectionCopied(text);
    });
}

void TerminalView::pasteClipboard()
{
    if (!m_session)
        return;
    if (QClipboard *clip = QGuiApplication::clipboard()) {
        const QString text = clip->text();
        if (!text.isEmpty())
            m_session->paste(text);
    }
}

void TerminalView::selectAll()
{
    m_anchor = {0, 0};
    // Both ends are inclusive, hence the -1: with 1000 lines of history and 24 rows the last line
    // is 1023.
    m_head = {static_cast<long long>(m_frame.scrollbackLines) + m_frame.rows - 1, std::max(0, m_frame.columns - 1)};
    m_hasSelection = true;
    repaintAll();
}

void TerminalView::scrollLines(int lines)
{
    if (!m_session)
        return;
    // A positive count goes back into the history, a negative one towards the live screen. At
    // offset 10, +5 asks for 15, or for 12 when the history holds only 12 lines. The start is the
    // offset of the frame on show, and the view moves when the session delivers a frame for the
    // new one.
    const int target = std::clamp(m_frame.scrollOffset + lines, 0, m_frame.scrollbackLines);
    if (target != m_frame.scrollOffset)
        m_session->setScrollOffset(target);
}

void TerminalView::scrollToTop()
{
    if (m_session)
        m_session->setScrollOffset(m_frame.scrollbackLines);
}

void TerminalView::scrollToBottom()
{
    if (m_session)
        m_session->setScrollOffset(0);
}

void TerminalView::changeFontSize(float delta)
{
    // The cell size has to be renewed before the grid, which divides by it. A larger font means
    // fewer columns and rows, and the program is told of the new size.
    m_fontSize = std::clamp(m_fontSize + delta, 5.0f, 72.0f);
    updateMetrics();
    updateGrid();
    repaintAll();
}

void TerminalView::resetFontSize()
{
    m_fontSize = m_look.fontSize;
    updateMetrics();
    updateGrid();
    repaintAll();
}

// --- Mouse ---

TerminalView::Point TerminalView::pointAt(const QPoint &pos, bool clampToGrid) const
{
    // floor() and not a plain cast, which would round towards zero and put a point just left of
    // the first column into column 0. With clamping, points outside go to the nearest cell, so a
    // drag beyond the edge still has a valid end.
    int col = int(std::floor((pos.x() - m_look.paddingX) / m_cellWidth));
    int row = int(std::floor((pos.y() - m_look.paddingY) / m_cellHeight));
    if (clampToGrid) {
        col = std::clamp(col, 0, std::max(0, m_frame.columns - 1));
        row = std::clamp(row, 0, std::max(0, m_frame.rows - 1));
    }
    return {topLine() + row, col};
}

bool TerminalView::mouseReporting(Qt::KeyboardModifiers mods) const
{
    // Shift takes the mouse back from the program, so text can be selected while it listens to
    // clicks.
    return m_frame.modes.mouse != TerminalModes::Mouse::off && !(mods & Qt::ShiftModifier);
}

// Reports a mouse event in the program's own protocol. True means that the program owns the event,
// even if nothing was written, and callers must then not select or paste; false leaves the event
// to the view.
bool TerminalView::sendMouse(QMouseEvent *event, int button, bool press, bool motion)
{
    if (!m_session || !mouseReporting(event->modifiers()))
        return false;
    const TerminalModes::Mouse mode = m_frame.modes.mouse;
    // In click mode the program hears no motion, and in drag mode only motion with a button down.
    // Both still count as handled.
    if (motion && mode == TerminalModes::Mouse::click)
        return true;
    if (motion && mode == TerminalModes::Mouse::drag && m_mouseButtonsDown == 0)
        return true;
    const Point p = pointAt(event->position().toPoint());
    // The protocol counts columns and rows from 1, and rows from the top of the view.
    const int col = p.column + 1;
    const int row = int(p.line - topLine()) + 1;
    // Modifiers and motion are added to the button number: dragging with the left button and Ctrl
    // gives 0 + 16 + 32 = 48. Shift needs no bit, since it turns reporting off.
    int code = button;
    if (event->modifiers() & Qt::AltModifier)
        code += 8;
    if (event->modifiers() & Qt::ControlModifier)
        code += 16;
    if (motion)
        code += 32;
    QByteArray bytes;
    if (m_frame.modes.mouseSgr) {
        // The SGR form keeps the button number on release and tells the two apart by the last
        // letter, "M" for press or motion and "m" for release.
        bytes = "\x1b[<" + QByteArray::number(code) + ';' + QByteArray::number(col) + ';' + QByteArray::number(row)
            + (press || motion ? 'M' : 'm');
    } else {
        // The older form has no separate release letter: the two lowest bits become 3, and the
        // button is lost. Releasing the right button with Ctrl turns 18 into 19.
        if (!press && !motion)
            code = (code & ~3) | 3;
        bytes = "\x1b[M";
        // Each value is one byte with 32 added, so column 223 is the last that can be told
        // exactly; larger ones are held at 255.
        bytes += char(std::min(255, 32 + code));
        bytes += char(std::min(255, 32 + col));
        bytes += char(std::min(255, 32 + row));
    }
    m_session->write(bytes);
    return true;
}

TerminalView::LinkHit TerminalView::linkAt(const QPoint &pos) const
{
    const int col = int(std::floor((pos.x() - m_look.paddingX) / m_cellWidth));
    const int row = int(std::floor((pos.y() - m_look.paddingY) / m_cellHeight));
    // The position is deliberately not clamped as in pointAt(), so the padding around the grid
    // never counts as part of a link.
    if (row < 0 || row >= int(m_frame.lines.size()) || col < 0)
        return {};
    const TerminalRow &line = m_frame.lines[size_t(row)];
    if (col >= int(line.cells.size()))
        return {};
    // A link the program attached to its cells comes before links found in plain text, as its
    // visible text need not be the address. 0 means no link; the span covers the neighbours in
    // this row with the same key.
    if (const uint16_t key = line.cells[size_t(col)].link) {
        const QString uri = m_frame.links.value(key);
        if (!uri.isEmpty()) {
            int from = col, to = col;
            while (from > 0 && line.cells[size_t(from - 1)].link == key)
                --from;
            while (to + 1 < int(line.cells.size()) && line.cells[size_t(to + 1)].link == key)
                ++to;
            return {QUrl(uri), row, from, row, to};
        }
    }
    // Plain-text links, found in the whole line the row belongs to: long
    // links wrap over several rows.
    auto continues = [&](int r) {
        const TerminalRow &l = m_frame.lines[size_t(r)];
        if (l.wrapped)
            return true;
        // Some rows are continued without carrying the wrap mark. With m_wrapsFromFilledRows set,
        // a row filled up to its last column counts as continued; width 0 there is the second half
        // of a wide character.
        return m_wrapsFromFilledRows && !l.cells.empty() && (l.cells.back().codepoint != 0 || l.cells.back().width == 0);
    };
    int first = row, last = row;
    while (first > 0 && continues(first - 1))
        --first;
    while (last + 1 < int(m_frame.lines.size()) && continues(last))
        ++last;
    QString text;
    std::vector<int> columns, rows;
    std::vector<int> rowColumns;
    for (int r = first; r <= last; ++r) {
        text += rowText(m_frame.lines[size_t(r)], rowColumns);
        columns.insert(columns.end(), rowColumns.begin(), rowColumns.end());
        // `text`, `columns` and `rows` grow by the same amount, so one offset in the joined text
        // gives both the row and the column of a match.
        rows.insert(rows.end(), rowColumns.size(), r);
    }
    static const QRegularExpression url(QStringLiteral(R"((?:https?|file)://[^\s<>"'`\x{2018}\x{2019}\x{201C}\x{201D}]+)"));
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        qsizetype start = m.capturedStart();
        qsizetype end = m.capturedEnd();
        // Trailing punctuation belongs to the sentence, not the link.
        while (end > start && QStringLiteral(".,;:!?)]}").contains(text.at(end - 1)))
            --end;
        if (end <= start)
            continue;
        // `end` lies one past the last character, so the end of the hit is looked up at end - 1. A
        // link over two rows gets its start and end from different rows.
        LinkHit hit{QUrl(text.mid(start, end - start)), rows[size_t(start)], columns[size_t(start)],
                    rows[size_t(end - 1)], columns[size_t(end - 1)]};
        // The joined line may hold several links; only the one under the pointer counts.
        if (hit.covers(row, col))
            return hit;
    }
    return {};
}

void TerminalView::setHoverLink(const LinkHit &hit)
{
    // The pointer reports many moves over one link; without this test each of them would redraw
    // its rows.
    if (hit.url == m_hover.url && hit.row == m_hover.row && hit.from == m_hover.from && hit.endRow == m_hover.endRow)
        return;
    auto markRows = [this](const LinkHit &h) {
        if (h.row < 0)
            return;
        m_rowDirty.resize(std::max(m_rowDirty.size(), size_t(h.endRow) + 1), 0);
        for (int r = h.row; r <= h.endRow; ++r)
            m_rowDirty[size_t(r)] = 1;
    };
    // The old rows have to lose their underline and the new ones gain it. The first call must run
    // before m_hover is replaced, or the old link would stay underlined in the image.
    markRows(m_hover);
    m_hover = hit;
    markRows(hit);
    setCursor(hit.url.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    setToolTip(hit.url.isEmpty() ? QString() : hit.url.toString());
    update();
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    const int button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::MiddleButton ? 1
        : event->button() == Qt::RightButton ? 2 : -1;
    if (button < 0)
        return;
    // Counted for every button taken here and lowered on release; drag reporting and link hovering
    // depend on it.
    ++m_mouseButtonsDown;
    m_pressPos = event->position().toPoint();
    // While the program listens to the mouse, a plain click on a link belongs to it, and Ctrl
    // claims the click for the link. The link is opened only on release.
    m_pressedOnLink = event->button() == Qt::LeftButton && !linkAt(m_pressPos).url.isEmpty()
        && (!mouseReporting(event->modifiers()) || (event->modifiers() & Qt::ControlModifier));
    if (m_pressedOnLink)
        return;
    if (sendMouse(event, button, true, false))
        return;
    if (event->button() == Qt::MiddleButton) {
        if (QClipboard *clip = QGuiApplication::clipboard()) {
            const QString text = clip->text(QClipboard::Selection);
            if (!text.isEmpty() && m_session)
                m_session->paste(text);
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (m_hasSelection) {
        m_hasSelection = false;
        repaintAll();
    }
    m_selecting = true;
    // Only the start is set. m_hasSelection stays false until the pointer moves, so a simple click
    // selects nothing.
    m_anchor = m_head = pointAt(m_pressPos);
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Hovering pauses while a button is down for selecting or for the program, except during a
    // press on a link.
    if (m_mouseButtonsDown == 0 || m_pressedOnLink)
        setHoverLink(linkAt(pos));
    // 3 stands for motion with no button held, as the mouse protocol has it.
    const int button = (event->buttons() & Qt::LeftButton) ? 0 : (event->buttons() & Qt::MiddleButton) ? 1
        : (event->buttons() & Qt::RightButton) ? 2 : 3;
    if (!m_selecting && sendMouse(event, button, false, true))
        return;
    if (!m_selecting)
        return;
    // Dragging above or below the view scrolls the history.
    if (pos.y() < 0)
        scrollLines(1);
    else if (pos.y() > height())
        scrollLines(-1);
    const Point head = pointAt(pos);
    if (head != m_head || !m_hasSelection) {
        m_head = head;
        // A selection begins when the pointer reaches another cell, or moves more than three
        // pixels within one cell, which allows a single character to be selected.
        m_hasSelection = m_head != m_anchor || (pos - m_pressPos).manhattanLength() > 3;
        repaintAll();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    // Held at 0 because a release may arrive for a press that was not counted here.
    m_mouseButtonsDown = std::max(0, m_mouseButtonsDown - 1);
    const QPoint pos = event->position().toPoint();
    if (m_pressedOnLink) {
        m_pressedOnLink = false;
        const LinkHit hit = linkAt(pos);
        // Opens only when the pointer is still on a link and within three pixels of the press, so
        // dragging away cancels it.
        if (!hit.url.isEmpty() && (pos - m_pressPos).manhattanLength() <= 3 && onOpenLink)
            onOpenLink(hit.url);
        return;
    }
    const int button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::MiddleButton ? 1 : 2;
    if (!m_selecting && sendMouse(event, button, false, false))
        return;
    if (m_selecting) {
        m_selecting = false;
        if (m_hasSelection && m_session) {
            // The X11 primary selection gets what was selected.
            const Point a = std::min(m_anchor, m_head);
            const Point b = std::max(m_anchor, m_head);
            QPointer<TerminalView> self(this);
            m_session->requestText(int(a.line), a.column, int(b.line), b.column, [self](const QString &text) {
                if (!self)
                    return;
                self->m_lastSelectionText = text;
                if (QClipboard *clip = QGuiApplication::clipboard(); clip && clip->supportsSelection())
                    clip->setText(text, QClipboard::Selection);
            });
        }
    }
}

void TerminalView::selectWordAt(const Point &p)
{
    const long long row = p.line - topLine();
    if (row < 0 || row >= static_cast<long long>(m_frame.lines.size()))
        return;
    const TerminalRow &line = m_frame.lines[size_t(row)];
    // Gives 0 outside the row, which isWordChar() rejects.
    auto charAt = [&](int x) { return x >= 0 && x < int(line.cells.size()) ? line.cells[size_t(x)].codepoint : 0; };
    int from = p.column, to = p.column;
    if (!isWordChar(charAt(p.column)))
        return;
    // Cells of width 0 are stepped over: they are the second halves of wide characters and would
    // otherwise end a word in its middle.
    while (from > 0 && (isWordChar(charAt(from - 1)) || line.cells[size_t(from - 1)].width == 0))
        --from;
    while (to + 1 < int(line.cells.size()) && (isWordChar(charAt(to + 1)) || line.cells[size_t(to + 1)].width == 0))
        ++to;
    m_anchor = {p.line, from};
    m_head = {p.line, to};
    m_hasSelection = true;
    repaintAll();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (mouseReporting(event->modifiers())) {
        // Qt sends a double click in place of the second press, so the program is given it as a
        // press; it would otherwise see a release without one.
        mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The release that follows lowers the count again. m_selecting stays off so that a small
        // move does not replace the selected word.
        ++m_mouseButtonsDown;
        selectWordAt(pointAt(event->position().toPoint()));
        m_selecting = false;
    }
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    // A usual notch is 120 units and gives 3 steps; movements under 40 units give 0 and are
    // ignored.
    const int steps = event->angleDelta().y() / 40;  // three lines a notch
    if (steps == 0 || !m_session)
        return;
    if (m_frame.modes.mouse != TerminalModes::Mouse::off && !(event->modifiers() & Qt::ShiftModifier)) {
        const Point p = pointAt(event->position().toPoint());
        const int col = p.column + 1;
        const int row = int(p.line - topLine()) + 1;
        // The protocol treats the wheel as buttons 64 (up) and 65 (down), with one report for each
        // step. At most ten are written for one event, so a fast wheel does not flood the program.
        const int code = steps > 0 ? 64 : 65;
        for (int i = 0; i < std::min(std::abs(steps), 10); ++i) {
            QByteArray bytes;
            if (m_frame.modes.mouseSgr)
                bytes = "\x1b[<" + QByteArray::number(code) + ';' + QByteArray::number(col) + ';' + QByteArray::number(row) + 'M';
            else
                bytes = QByteArray("\x1b[M") + char(32 + code) + char(std::min(255, 32 + col)) + char(std::min(255, 32 + row));
            m_session->write(bytes);
        }
        return;
    }
    if (m_frame.modes.alternateScreen) {
        // Full-screen programs without mouse reporting scroll with the arrow keys.
        TerminalKeyEvent key;
        key.key = steps > 0 ? TerminalKey::up : TerminalKey::down;
        for (int i = 0; i < std::min(std::abs(steps), 30); ++i)
            m_session->sendKey(key);
        return;
    }
    scrollLines(steps);
}

// --- Focus and input methods ---

void TerminalView::focusInEvent(QFocusEvent *event)
{
    // Written only when the program has turned focus reports on; others would take the bytes for
    // typed input.
    if (m_session && m_frame.modes.focusReports)
        m_session->write("\x1b[I");
    m_blinkOn = true;
    if (m_look.cursorBlinks)
        m_blinkTimer.start();
    update();
    QWidget::focusInEvent(event);
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    if (m_session && m_frame.modes.focusReports)
        m_session->write("\x1b[O");
    // Without the focus the cursor is a steady outline, so there is nothing to blink.
    m_blinkTimer.stop();
    update();
    QWidget::focusOutEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() && m_session) {
        // Committed text goes out as text without passing through key encoding, and it opens the
        // same echo window as a key press.
        m_session->sendText(event->commitString());
        m_typed.start();
    }
    // Text still being composed is kept and drawn by the view; the program hears of it only once
    // it is committed.
    m_preedit = event->preeditString();
    m_preeditCursor = 0;
    for (const auto &a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = a.start;
    update();
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // Input methods place their candidate window by this, so it follows the terminal's cursor.
        return cursorRect();
    case Qt::ImFont:
        return m_fonts[0];
    case Qt::ImCursorPosition:
        return m_preeditCursor;
    case Qt::ImSurroundingText:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

} // namespace lindric
