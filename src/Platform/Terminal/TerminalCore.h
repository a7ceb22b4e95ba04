#pragma once

// The emulator core behind a terminal: the one seam between the shared drawing
// widget (TerminalView), the shared session and PTY runner (TerminalSession,
// PtyProcess) and a VT engine (libghostty's VT core, libvterm, ...).
//
// A core is a plain object that lives on the emulation thread: every call into
// it is made from that one thread (TerminalSession guarantees it), so a core
// needs no locking of its own. The session feeds it program output, asks it to
// resize, to encode keys in the program's current keyboard modes, and for a
// snapshot of what to draw. What the core wants to answer to the program
// (cursor position reports and the like) it hands back through
// takeResponses(); the session writes those to the program.
//
// Colours travel as TerminalColor values, so the widget can recolour default
// and palette colours when the theme or the appearance changes without asking
// the core again.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lindric {

// A colour as a core reports it: a palette index, the default foreground or
// background, or a direct RGB value. Encoded in 32 bits: the top byte is the kind.
struct TerminalColor {
    enum Kind : uint8_t { rgb = 0, palette = 1, defaultForeground = 2, defaultBackground = 3 };

    uint32_t raw = uint32_t(defaultForeground) << 24;

    static constexpr TerminalColor fromRgb(uint32_t rgb24) { return {rgb24 & 0xFFFFFFu}; }
    static constexpr TerminalColor fromPalette(uint8_t index) { return {(uint32_t(palette) << 24) | index}; }
    static constexpr TerminalColor foreground() { return {uint32_t(defaultForeground) << 24}; }
    static constexpr TerminalColor background() { return {uint32_t(defaultBackground) << 24}; }

    constexpr Kind kind() const { return Kind(raw >> 24); }
    constexpr uint32_t rgbValue() const { return raw & 0xFFFFFFu; }
    constexpr uint8_t index() const { return uint8_t(raw & 0xFFu); }
    bool operator==(const TerminalColor &) const = default;
};

// Cell attributes (bit values match the VT core's cell flags).
namespace TerminalCellFlag {
constexpr uint8_t bold = 1;
constexpr uint8_t italic = 2;
constexpr uint8_t underline = 4;
constexpr uint8_t strikethrough = 8;
constexpr uint8_t inverse = 16;
constexpr uint8_t invisible = 32;
constexpr uint8_t blink = 64;
constexpr uint8_t faint = 128;
} // namespace TerminalCellFlag

struct TerminalCell {
    char32_t codepoint = 0;  // 0: an empty cell; the first codepoint of a cluster otherwise
    TerminalColor foreground = TerminalColor::foreground();
    TerminalColor background = TerminalColor::background();
    uint8_t flags = 0;       // TerminalCellFlag bits
    uint8_t width = 1;       // 1 normal, 2 the first half of a wide character, 0 its second half
    uint16_t link = 0;       // 0 no link; otherwise a key into TerminalSnapshot::links
    bool operator==(const TerminalCell &) const = default;
};

struct TerminalRow {
    std::vector<TerminalCell> cells;
    QHash<int, QString> clusters;  // full text of cells whose grapheme has more than one codepoint
    bool wrapped = false;          // soft-wrapped into the next row
    bool operator==(const TerminalRow &) const = default;

    // The row's text, cells joined, trailing blanks trimmed; wide halves skipped.
    QString text(int from = 0, int to = -1) const;
};

struct TerminalCursor {
    int column = 0;
    int row = 0;          // in the screen (not counting scrollback)
    bool visible = true;
    bool operator==(const TerminalCursor &) const = default;
};

// The program-controlled modes the widget and the key encoder follow.
struct TerminalModes {
    enum class Mouse : uint8_t { off, click, drag, motion };  // 1000, 1002, 1003
    bool applicationCursorKeys = false;   // DECCKM (?1)
    bool applicationKeypad = false;       // DECKPAM
    bool bracketedPaste = false;          // ?2004
    bool focusReports = false;            // ?1004
    bool alternateScreen = false;         // ?1049 / ?47 / ?1047
    bool cursorVisible = true;            // ?25
    Mouse mouse = Mouse::off;
    bool mouseSgr = false;                // ?1006
    bool operator==(const TerminalModes &) const = default;
};

// What a core publishes for drawing: the rows of the viewport at a scroll offset.
struct TerminalSnapshot {
    int columns = 0;
    int rows = 0;
    int scrollbackLines = 0;  // lines of history above the screen
    int scrollOffset = 0;     // lines the viewport is scrolled up from the bottom
    TerminalCursor cursor;
    TerminalModes modes;
    std::vector<TerminalRow> lines;  // `rows` entries, top to bottom
    std::vector<uint8_t> dirty;      // per line: changed since the previous snapshot
    QHash<uint16_t, QString> links;  // OSC 8 targets of the cells' link keys
};

// Keys by physical meaning (values follow the W3C key codes in the order the
// libghostty key encoder numbers them, so that core can use them directly).
enum class TerminalKey : uint16_t {
    unidentified = 0,
    grave = 1, backslash = 2, bracketLeft = 3, bracketRight = 4, comma = 5,
    digit0 = 6, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
    equal = 16, intlBackslash = 17, intlRo = 18, intlYen = 19,
    a = 20, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    minus = 46, period = 47, quote = 48, semicolon = 49, slash = 50,
    altLeft = 51, altRight = 52, backspace = 53, capsLock = 54, contextMenu = 55,
    controlLeft = 56, controlRight = 57, enter = 58, metaLeft = 59, metaRight = 60,
    shiftLeft = 61, shiftRight = 62, space = 63, tab = 64,
    deleteKey = 68, end = 69, help = 70, home = 71, insert = 72, pageDown = 73, pageUp = 74,
    down = 75, left = 76, right = 77, up = 78, numLock = 79,
    kp0 = 80, kp1, kp2, kp3, kp4, kp5, kp6, kp7, kp8, kp9,
    kpPlus = 90, kpDecimal = 95, kpDivide = 96, kpEnter = 97, kpEqual = 98, kpMultiply = 104, kpMinus = 107,
    escape = 120,
    f1 = 121, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
};

namespace TerminalMod {
constexpr uint8_t shift = 1;
constexpr uint8_t control = 2;
constexpr uint8_t alt = 4;
constexpr uint8_t super = 8;
} // namespace TerminalMod

struct TerminalKeyEvent {
    enum class Action : uint8_t { release = 0, press = 1, repeat = 2 };
    TerminalKey key = TerminalKey::unidentified;
    uint8_t mods = 0;          // TerminalMod bits
    Action action = Action::press;
    QString text;              // the text the key produces with its modifiers (may be empty)
    char32_t unshifted = 0;    // the key's character without modifiers, when it has one
    bool operator==(const TerminalKeyEvent &) const = default;
};

// The byte Ctrl with a punctuation key sends in the legacy encoding, as
// terminals have always sent it: Ctrl+[ Escape (1b), Ctrl+\ 1c, Ctrl+] 1d,
// Ctrl+^ and Ctrl+6 1e, Ctrl+_, Ctrl+- and Ctrl+/ 1f, Ctrl+Space, Ctrl+2 and
// Ctrl+@ 00; with Alt, an Escape before it. Empty for every other key (and
// for releases). Cores use it unless the program asked for the kitty protocol.
QByteArray legacyControlKey(const TerminalKeyEvent &event);

// The emulator core. All calls on the emulation thread.
class TerminalEmulator {
public:
    virtual ~TerminalEmulator() = default;

    // Parses program output. False when the core failed (and was reset to an
    // empty screen); the session reports that instead of crashing.
    virtual bool feed(const char *data, size_t size) = 0;
    virtual void resize(int columns, int rows) = 0;
    virtual int columns() const = 0;
    virtual int rows() const = 0;
    virtual int scrollbackLines() = 0;
    virtual TerminalModes modes() = 0;
    // Fills `out` for the viewport `scrollOffset` lines up from the bottom
    // (clamped). Sets out.dirty for rows that changed since the last snapshot
    // with the same offset; `full` asks for every row.
    virtual void snapshot(TerminalSnapshot &out, int scrollOffset, bool full) = 0;
    // A line of the whole buffer: 0 is the oldest line of history, and
    // scrollbackLines() + r is screen row r.
    virtual void line(int index, TerminalRow &out) = 0;
    // Bytes the core itself answers to the program (DSR and the like).
    virtual QByteArray takeResponses() = 0;
    // The bytes a key sends in the program's current modes (empty: nothing).
    virtual QByteArray encodeKey(const TerminalKeyEvent &event) = 0;
    // Keyboard protocol state kept in step by the output tap.
    virtual void setKittyKeyboardFlags(uint8_t flags) = 0;
    virtual void setModifyOtherKeys(bool on) = 0;
    // The OSC 8 target that output from here on links to (empty: none). The
    // session calls it right after feeding the sequence that opened or closed it.
    virtual void setOpenLink(const QString &uri) { (void)uri; }
    // DECRQM: 1 set, 2 reset, 0 a mode the core does not know.
    virtual int modeState(int mode, bool ansi) = 0;
    // Memory the core holds, in bytes.
    virtual size_t memoryUsage() const = 0;
};

} // namespace lindric
