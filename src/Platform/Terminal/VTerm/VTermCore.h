#pragma once

#include "VTermScrollback.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lindric {

struct VTermRgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const VTermRgb &) const = default;
};

// The colours a libvterm screen resolves cells with.
struct VTermColors {
    VTermRgb foreground{0xCD, 0xD5, 0xF5};
    VTermRgb background{0x0A, 0x0F, 0x24};
    std::array<VTermRgb, 16> ansi{{{0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00},
                                   {0xCD, 0xCD, 0x00}, {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD},
                                   {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5}, {0x7F, 0x7F, 0x7F},
                                   {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
                                   {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF},
                                   {0xFF, 0xFF, 0xFF}}};
    bool operator==(const VTermColors &) const = default;
};

// One terminal's emulation on libvterm's screen layer: parses program output,
// keeps the screen and our own scrollback, encodes the user's keys and keeps
// the bytes the user's typing produced apart from libvterm's answers to the
// program's queries. Not thread-safe: one thread drives it at a time.
class VTermCore {
public:
    enum CellFlag : uint16_t {
        Bold = 1 << 0,
        Italic = 1 << 1,
        Underline = 1 << 2,
        DoubleUnderline = 1 << 3,
        CurlyUnderline = 1 << 4,
        Blink = 1 << 5,
        Inverse = 1 << 6,
        Strike = 1 << 7,
        DefaultForeground = 1 << 8,  // no colour was asked for: the theme's foreground
        DefaultBackground = 1 << 9,  // the theme's background
        WideTail = 1 << 10,          // the right half of a wide character; draws nothing
    };

    // A cell with its colours resolved to RGB (inverse is not applied).
    struct Cell {
        std::array<char32_t, 6> chars{};  // one grapheme: base and combining marks
        uint8_t count = 0;                // code points used in chars; 0 for a blank cell
        uint8_t width = 1;                // 2 for a wide character, 0 for its tail
        VTermRgb fg;
        VTermRgb bg;
        uint16_t flags = 0;
        bool operator==(const Cell &) const = default;
        bool isBlank() const { return count == 0 || (count == 1 && chars[0] == U' '); }
    };

    enum class CursorShape { block, underline, bar };
    struct Cursor {
        int row = 0;
        int col = 0;
        bool visible = true;
        bool blink = true;
        CursorShape shape = CursorShape::block;
    };

    // Mouse reporting the program asked for (DECSET 1000, 1002, 1003).
    enum class MouseMode { none, click, drag, move };

    VTermCore(int rows = 24, int cols = 80, int scrollbackLimit = 10000);
    ~VTermCore();
    VTermCore(const VTermCore &) = delete;
    VTermCore &operator=(const VTermCore &) = delete;

    // ---- program output ----
    // Parses a chunk of the program's output. libvterm's answers to queries
    // in it (DA1, DA2, DSR, DECRQM, DECRQSS) go to onReply while it parses.
    void write(const char *bytes, size_t length);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    // Called for escape sequences libvterm does not handle itself: an OSC
    // string (without its introducer and terminator), a CSI (leader, final
    // byte and the raw parameters) or a DCS string. They run during write(),
    // in stream order, so a handler that answers with reply() keeps its answer
    // in order with libvterm's own.
    std::function<void(std::string_view osc)> onOsc;
    std::function<void(char leader, char command, std::string_view intermediates,
                       const std::vector<long> &args)> onCsi;
    std::function<void(std::string_view dcs)> onDcs;
    // Queues bytes toward the program as an answer (not the user's typing).
    void reply(std::string_view bytes);

    // ---- size ----
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    // Lines leaving the top go to the scrollback; lines come back from it
    // when the screen grows. Widths are not reflowed (libvterm 0.1 cannot).
    void resize(int rows, int cols);

    // ---- hyperlinks (OSC 8) ----
    // The target that output from here on links to; empty closes the link.
    // The layer around the core calls it at the right place in the stream.
    void setOpenLink(const QString &url);
    // The link key of a cell (0: none) and the target of a key.
    uint16_t linkAt(int line, int col) const;
    QString linkUrl(uint16_t key) const;

    // ---- colours ----
    const VTermColors &colors() const { return m_colors; }
    // Takes effect for every cell on the screen and in the scrollback.
    void setColors(const VTermColors &colors);
    VTermRgb resolve(const VTermColor &color, bool foreground) const;

    // ---- reading ----
    int historySize() const { return m_scrollback.size(); }
    VTermScrollback &scrollback() { return m_scrollback; }
    const VTermScrollback &scrollback() const { return m_scrollback; }
    // Line index -historySize() .. -1 is the scrollback (oldest first),
    // 0 .. rows()-1 the screen. Fills exactly cols() cells.
    void readLine(int line, std::vector<Cell> &out) const;
    Cell cellAt(int line, int col) const;
    // libvterm's own cell of a screen row.
    void screenCell(int row, int col, VTermScreenCell &out) const;
    // The text between two positions in reading order (start inclusive, end
    // exclusive, columns in cells), rows joined with line feeds, trailing
    // blanks of each row dropped, wide characters once.
    QString text(int fromLine, int fromCol, int toLine, int toCol) const;
    // The text of one whole line without trailing blanks.
    QString lineText(int line) const;

    Cursor cursor() const;
    bool isAltScreen() const { return m_altScreen; }
    bool isReverseVideo() const { return m_reverseVideo; }
    MouseMode mouseMode() const { return m_mouseMode; }
    QString title() const { return m_title; }

    // Rows of the screen changed since the last call (one flag per row).
    // Returns false when nothing changed.
    bool takeDamage(std::vector<uint8_t> &rows);
    // Lines pushed into the scrollback less lines taken back since the last call.
    int takeHistoryShift() { return m_scrollback.takePushed(); }
    void markAllDirty();

    // ---- the user's input ----
    // Each call is one user action; its bytes reach onTyped as one chunk.
    void typeKey(VTermKey key, VTermModifier mods);
    void typeChar(char32_t ch, VTermModifier mods);
    void typeText(QStringView text);
    // Mouse reports and focus reports: sent as replies, never as typing.
    void mouseMove(int row, int col, VTermModifier mods);
    void mouseButton(int button, bool pressed, VTermModifier mods);
    void focusChanged(bool focused);

    // The bytes of one user action (keys, a paste), in one chunk.
    std::function<void(std::string_view)> onTyped;
    // Bytes toward the program that are not the user's typing.
    std::function<void(std::string_view)> onReply;
    // Asked for each answer libvterm itself produces while parsing output;
    // false drops it (the layer around the core answers that query).
    std::function<bool(std::string_view)> keepAnswer;
    std::function<void()> onBell;
    std::function<void(const QString &)> onTitle;

private:
    static int cbDamage(VTermRect rect, void *user);
    static int cbMoveRect(VTermRect dest, VTermRect src, void *user);
    static int cbMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void *user);
    static int cbSetTermProp(VTermProp prop, VTermValue *val, void *user);
    static int cbBell(void *user);
    static int cbResize(int rows, int cols, void *user);
    static int cbPushLine(int cols, const VTermScreenCell *cells, void *user);
    static int cbPopLine(int cols, VTermScreenCell *cells, void *user);
    static int cbOsc(const char *command, size_t length, void *user);
    static int cbCsi(const char *leader, const long args[], int argcount, const char *intermed,
                     char command, void *user);
    static int cbDcs(const char *command, size_t length, void *user);
    static void cbOutput(const char *s, size_t len, void *user);

    void returnCursorToScreen();
    void markRows(int from, int to);
    void convert(const VTermScreenCell &src, Cell &dst) const;
    void beginUserAction();
    void endUserAction();
    void flushReplies();
    void applyColorsToState();
    void linkDamage(VTermRect rect);
    void linkMove(VTermRect dest, VTermRect src);
    std::vector<uint16_t> &linkGrid() { return m_linkGrid[m_altScreen ? 1 : 0]; }
    const std::vector<uint16_t> &linkGrid() const { return m_linkGrid[m_altScreen ? 1 : 0]; }

    VTerm *m_vt = nullptr;
    VTermScreen *m_screen = nullptr;
    VTermState *m_state = nullptr;
    int m_rows;
    int m_cols;
    VTermScrollback m_scrollback;
    VTermColors m_colors;
    std::vector<uint8_t> m_dirty;
    bool m_anyDirty = true;
    int m_userDepth = 0;
    std::string m_typed;
    std::string m_replies;
    bool m_inWrite = false;
    bool m_altScreen = false;
    bool m_reverseVideo = false;
    bool m_cursorVisible = true;
    bool m_cursorBlink = true;
    CursorShape m_cursorShape = CursorShape::block;
    MouseMode m_mouseMode = MouseMode::none;
    QString m_title;

    // Link keys of the cells of each buffer (main, alternate), row-major;
    // kept only once a link was ever opened.
    std::vector<uint16_t> m_linkGrid[2];
    bool m_linksUsed = false;
    uint16_t m_openLink = 0;
    std::vector<QString> m_linkUrls;  // key - 1 -> target
    QHash<QString, uint16_t> m_linkKeys;
    int m_pushRow = 0;            // screen row the next pushed line comes from
    bool m_resizing = false;
    int m_resizePushed = 0;
    std::vector<std::vector<uint16_t>> m_resizePopped;
};

// The xterm palette for entries 16-255 (the 6x6x6 cube and the grey ramp).
VTermRgb vtermExtendedColor(int index);

} // namespace lindric
