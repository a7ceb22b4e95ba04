/*
 * Adapts the libvterm core to the terminal emulator interface, turning program output into row
 * snapshots and key events into bytes. Output passes through a mode scanner, then a byte filter
 * that drops some strings and rewrites faint SGR sequences, and then the core. Callbacks from the
 * core fill two separate buffers, one for typed bytes and one for answers, and each is emptied
 * when it is taken. Snapshots use up the core's damage and scroll counters and refresh a cached
 * view, so unchanged rows need no new conversion. The filter's state outlives a call, so output
 * must be fed in stream order.
 */
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <algorithm>
#include <optional>

namespace lindric {

namespace {

// Default colours stay symbolic instead of being resolved to RGB here.
TerminalColor toTerminalColor(const VTermColor &c, bool foreground)
{
    // The default tests come first because libvterm marks a default with a flag beside the
    // colour's indexed or RGB type; tested later, a default would be taken for a fixed colour.
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c))
        return TerminalColor::foreground();
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c))
        return TerminalColor::background();
    if (VTERM_COLOR_IS_INDEXED(&c))
        return TerminalColor::fromPalette(c.indexed.idx);
    // Packs as 0xRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456.
    return TerminalColor::fromRgb((uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue);
}

uint8_t toFlags(const VTermScreenCellAttrs &a)
{
    uint8_t f = 0;
    if (a.bold)
        f |= TerminalCellFlag::bold;
    if (a.italic)
        f |= TerminalCellFlag::italic;
    if (a.underline)
        f |= TerminalCellFlag::underline;
    if (a.strike)
        f |= TerminalCellFlag::strikethrough;
    if (a.reverse)
        f |= TerminalCellFlag::inverse;
    if (a.blink)
        f |= TerminalCellFlag::blink;
    // Font 1 stands for faint because the filter adds SGR 11 to sequences that turn faint on.
    if (a.font == 1)  // faint: see writeWithoutStrings
        f |= TerminalCellFlag::faint;
    return f;
}

// One libvterm cell (from the screen or expanded from history) into a row.
void putCell(const VTermScreenCell &src, int col, uint16_t link, TerminalRow &row)
{
    // The row must already hold more than col cells, and its clusters must have been cleared, as
    // convertRow does.
    TerminalCell &dst = row.cells[static_cast<size_t>(col)];
    dst.foreground = toTerminalColor(src.fg, true);
    dst.background = toTerminalColor(src.bg, false);
    dst.flags = toFlags(src.attrs);
    dst.link = link;
    // libvterm puts this value in the column behind a double-width character. Width 0 tells such a
    // tail from a blank cell, which has code point 0 but width 1.
    if (src.chars[0] == 0xFFFFFFFFu) {
        dst.codepoint = 0;
        dst.width = 0;
        return;
    }
    dst.codepoint = src.chars[0];
    dst.width = src.width == 2 ? 2 : 1;
    // Only cells with combining marks get a cluster entry, keyed by column; a single code point is
    // fully held by the cell itself.
    if (src.chars[0] != 0 && src.chars[1] != 0) {
        char32_t cluster[VTERM_MAX_CHARS_PER_CELL];
        int n = 0;
        // The bound matters as well as the zero test, since a full cell has no terminating zero.
        // That is also why the length is passed to fromUcs4.
        while (n < VTERM_MAX_CHARS_PER_CELL && src.chars[n]) {
            cluster[n] = src.chars[n];
            ++n;
        }
        row.clusters.insert(col, QString::fromUcs4(cluster, n));
    }
}

// Gives nullopt for keys that libvterm has no key code for, such as letters. encodeKey then goes
// on to text, and encodeKittyKey uses the same answer to tell which keys keep their legacy form.
std::optional<VTermKey> vtermKey(TerminalKey key)
{
    using K = TerminalKey;
    switch (key) {
    case K::enter: return VTERM_KEY_ENTER;
    case K::tab: return VTERM_KEY_TAB;
    case K::backspace: return VTERM_KEY_BACKSPACE;
    case K::escape: return VTERM_KEY_ESCAPE;
    case K::up: return VTERM_KEY_UP;
    case K::down: return VTERM_KEY_DOWN;
    case K::left: return VTERM_KEY_LEFT;
    case K::right: return VTERM_KEY_RIGHT;
    case K::insert: return VTERM_KEY_INS;
    case K::deleteKey: return VTERM_KEY_DEL;
    case K::home: return VTERM_KEY_HOME;
    case K::end: return VTERM_KEY_END;
    case K::pageUp: return VTERM_KEY_PAGEUP;
    case K::pageDown: return VTERM_KEY_PAGEDOWN;
    case K::kpEnter: return VTERM_KEY_KP_ENTER;
    case K::kpPlus: return VTERM_KEY_KP_PLUS;
    case K::kpMinus: return VTERM_KEY_KP_MINUS;
    case K::kpMultiply: return VTERM_KEY_KP_MULT;
    case K::kpDivide: return VTERM_KEY_KP_DIVIDE;
    case K::kpDecimal: return VTERM_KEY_KP_PERIOD;
    case K::kpEqual: return VTERM_KEY_KP_EQUAL;
    default: break;
    }
    // The ranges below rely on the enumerators f1 to f20 and kp0 to kp9 being consecutive and in
    // order. For example, f5 is 4 past f1 and becomes VTERM_KEY_FUNCTION(5).
    const auto v = static_cast<uint16_t>(key);
    if (v >= uint16_t(K::f1) && v <= uint16_t(K::f20))
        return VTermKey(VTERM_KEY_FUNCTION(v - uint16_t(K::f1) + 1));
    if (v >= uint16_t(K::kp0) && v <= uint16_t(K::kp9))
        return VTermKey(VTERM_KEY_KP_0 + (v - uint16_t(K::kp0)));
    return std::nullopt;
}

// Pressing one of these keys alone produces no bytes; encodeKey stops at them before any encoding,
// whatever the kitty flags are.
bool isModifierKey(TerminalKey key)
{
    using K = TerminalKey;
    switch (key) {
    case K::altLeft: case K::altRight: case K::controlLeft: case K::controlRight:
    case K::metaLeft: case K::metaRight: case K::shiftLeft: case K::shiftRight:
    case K::capsLock: case K::numLock:
        return true;
    default:
        return false;
    }
}

// Super has no libvterm counterpart here and is dropped, so only the kitty encoding can express
// it.
VTermModifier vtermMods(uint8_t mods)
{
    int m = VTERM_MOD_NONE;
    if (mods & TerminalMod::shift)
        m |= VTERM_MOD_SHIFT;
    if (mods & TerminalMod::alt)
        m |= VTERM_MOD_ALT;
    if (mods & TerminalMod::control)
        m |= VTERM_MOD_CTRL;
    return VTermModifier(m);
}

// The character a key stands for without modifiers.
char32_t baseCharacter(const TerminalKeyEvent &e)
{
    // The event's own unshifted character wins over the key code. The fallbacks are the letter,
    // digit and space keys, and then the event's text if it is exactly one code point. A result of
    // 0 means there is no such character, and callers must test for it.
    if (e.unshifted)
        return e.unshifted;
    const auto v = static_cast<uint16_t>(e.key);
    if (v >= uint16_t(TerminalKey::a) && v <= uint16_t(TerminalKey::z))
        return U'a' + (v - uint16_t(TerminalKey::a));
    if (v >= uint16_t(TerminalKey::digit0) && v <= uint16_t(TerminalKey::digit9))
        return U'0' + (v - uint16_t(TerminalKey::digit0));
    if (e.key == TerminalKey::space)
        return U' ';
    const QList<uint> ucs = e.text.toUcs4();
    return ucs.size() == 1 ? char32_t(ucs[0]) : 0;
}

// libvterm answers device attributes (DA1, DA2) and mode requests (DECRQM)
// itself; the session's output tap answers those for every core, so libvterm's
// copies are dropped and each query gets exactly one answer.
bool isSharedAnswer(std::string_view s)
{
    // The length test makes the reads of s[2] and of the last but one byte valid.
    if (s.size() < 4 || s[0] != '\x1b' || s[1] != '[')
        return false;
    const char last = s.back();
    // Device attribute answers look like ESC [ ? 1 ; 2 c or ESC [ > 0 ; 0 ; 0 c. A cursor position
    // report such as ESC [ 5 ; 10 R matches neither test here and is kept.
    if (last == 'c')
        return s[2] == '?' || s[2] == '>';
    // A mode report ends in "$y", as in ESC [ ? 25 ; 1 $ y.
    if (last == 'y' && s[s.size() - 2] == '$')
        return true;
    return false;
}

} // namespace

// The core takes rows before columns, the reverse of this constructor. The callbacks hold this, so
// the object must stay at its address for as long as the core may call them.
VTermEmulator::VTermEmulator(int columns, int rows, int scrollbackLimit)
    : m_core(rows, columns, scrollbackLimit)
{
    m_core.onTyped = [this](std::string_view s) { m_typed.append(s); };
    m_core.onReply = [this](std::string_view s) {
        m_responses.append(s.data(), static_cast<qsizetype>(s.size()));
    };
    m_core.keepAnswer = [](std::string_view s) { return !isSharedAnswer(s); };
}

bool VTermEmulator::feed(const char *data, size_t size)
{
    // The scanner gets the bytes unfiltered and before the core does; modes() later joins its
    // findings with the core's own state.
    m_modes.scan(data, size);
    writeWithoutStrings(data, size);
    return true;
}

// libvterm 0.1 knows no APC, PM or SOS strings (ESC _, ESC ^, ESC X up to
// ST) and would show their bodies as text: programs that probe for image
// support send them at start-up. They are dropped here, as other terminals
// ignore them. An ESC at the end of a write waits for the next byte.
//
// Nor does it know faint (SGR 2): an SGR sequence that turns faint on or off
// gets the alternative font 1 (SGR 11) or the primary font (SGR 10) added
// before its final byte, and cells in font 1 are drawn faint.
void VTermEmulator::writeWithoutStrings(const char *data, size_t size)
{
    // Bytes are passed on in runs, from start up to the current position. Each state that drops or
    // holds back a byte moves start past it, and m_stringState carries the position within a
    // sequence into the next call.
    size_t start = 0;  // the bytes from here on go to the core
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (m_stringState) {
        case StringState::none:
            if (c == '\x1b') {
                // Everything before the ESC goes out now, while the ESC itself is held back until
                // the next byte shows whether it opens a dropped string.
                if (i > start)
                    m_core.write(data + start, i - start);
                m_stringState = StringState::escape;
                start = i + 1;
            }
            break;
        case StringState::escape:
            if (c == '_' || c == '^' || c == 'X') {
                m_stringState = StringState::body;
                start = i + 1;
                break;
            }
            // The held ESC belongs to something the core should see, so it is sent on its own,
            // possibly one call after it arrived. The current byte starts the next run.
            m_core.write("\x1b", 1);
            start = i;
            // With two ESCs in a row the first has just been sent and the second is now the one
            // held back, so the state stays at escape.
            if (c == '\x1b') {
                start = i + 1;
            } else if (c == '[') {
                m_stringState = StringState::csi;
                // Each CSI starts with fresh SGR tracking, so nothing carries over from a sequence
                // that was broken off.
                m_sgr = Sgr{};
            } else {
                m_stringState = StringState::none;
            }
            break;
        case StringState::csi: {
            const auto u = static_cast<unsigned char>(c);
            // Parameter bytes are only observed here; they stay in the current run and reach the
            // core unchanged. A colon is collected as part of the parameter, so 38:5:2 is one
            // parameter and its 2 is not taken for faint.
            if (u >= 0x30 && u <= 0x3F) {
                // A leading <, =, > or ? marks a private sequence, which is not SGR even if it
                // ends in m.
                if (m_sgr.first && (c == '<' || c == '=' || c == '>' || c == '?'))
                    m_sgr.plain = false;
                else if (c == ';')
                    sgrParameterEnded();
                else
                    m_sgr.parameter += c;
                m_sgr.first = false;
            } else if (u >= 0x20 && u <= 0x2F) {
                // An intermediate byte makes it a different command, so a final m no longer means
                // SGR.
                m_sgr.plain = false;
                m_sgr.first = false;
            } else if (u >= 0x40 && u <= 0x7E) {
                // The last parameter has no semicolon after it, so the final byte has to close it
                // before the faint result is read.
                sgrParameterEnded();
                // The addition goes in front of the final byte: ESC[2m reaches the core as
                // ESC[2;11m, and ESC[22m as ESC[22;10m. If the sequence was split before the m,
                // its beginning has already been written and only the addition and the m follow.
                if (c == 'm' && m_sgr.plain && m_sgr.faint >= 0) {
                    if (i > start)
                        m_core.write(data + start, i - start);
                    m_core.write(m_sgr.faint ? ";11" : ";10", 3);
                    start = i;
                }
                m_stringState = StringState::none;
            } else if (c == '\x1b') {
                // An ESC inside a CSI breaks it off and begins a new sequence, which is held back
                // like any other.
                if (i > start)
                    m_core.write(data + start, i - start);
                m_stringState = StringState::escape;
                start = i + 1;
            }
            break;
        }
        case StringState::body:
            if (c == '\x1b')
                m_stringState = StringState::bodyEscape;
            // Moving start along with each byte is what drops the body, also when it spans several
            // calls.
            start = i + 1;
            break;
        case StringState::bodyEscape:
            m_stringState = c == '\\' ? StringState::none : c == '\x1b' ? StringState::bodyEscape : StringState::body;
            start = i + 1;
            break;
        }
    }
    // In these three states the rest is a held ESC or a dropped body. In the others it is sent at
    // once, so an unfinished CSI is not delayed until its final byte.
    if (m_stringState != StringState::escape && m_stringState != StringState::body
        && m_stringState != StringState::bodyEscape && start < size)
        m_core.write(data + start, size - start);
}

// Works out what one parameter means for faint; the last relevant one in the sequence wins. In
// m_sgr.faint, 1 asks for font 11, 0 for font 10, and -1 for no addition.
void VTermEmulator::sgrParameterEnded()
{
    std::string p;
    // Swapping also empties the stored parameter, ready for the next one.
    p.swap(m_sgr.parameter);
    // colourParameters is -2 while the colour kind is awaited, positive while colour values remain
    // to be skipped, and -1 once the colour is done. In 38;5;2 the 38 sets -2, the 5 sets 1, and
    // the 2 is skipped as a palette index instead of turning faint on.
    if (m_sgr.colourParameters == -2) {
        // The kind of a 38/48/58 colour: 5 (an index) or 2 (red, green, blue).
        m_sgr.colourParameters = p == "5" ? 1 : p == "2" ? 3 : -1;
        return;
    }
    if (m_sgr.colourParameters > 0) {
        --m_sgr.colourParameters;
        if (m_sgr.colourParameters == 0)
            m_sgr.colourParameters = -1;
        return;
    }
    // An empty parameter counts as 0, so ESC[m is a reset. In 0;2 the later 2 still turns faint
    // on, while 2;0 leaves nothing to add.
    if (p == "38" || p == "48" || p == "58")
        m_sgr.colourParameters = -2;
    else if (p.empty() || p == "0")
        m_sgr.faint = -1;  // a reset returns to the primary font by itself
    else if (p == "22")
        m_sgr.faint = 0;
    else if (p == "2")
        m_sgr.faint = 1;
}

void VTermEmulator::resize(int columns, int rows)
{
    m_core.resize(rows, columns);
}

// Joins two sources: the scanner for keypad, cursor key, paste, focus and SGR mouse modes, and the
// core for the screen, cursor visibility and mouse tracking.
TerminalModes VTermEmulator::modes()
{
    TerminalModes m;
    m.applicationCursorKeys = m_modes.applicationCursorKeys;
    m.applicationKeypad = m_modes.applicationKeypad;
    m.bracketedPaste = m_modes.bracketedPaste;
    m.focusReports = m_modes.focusReports;
    m.mouseSgr = m_modes.mouseSgr;
    m.alternateScreen = m_core.isAltScreen();
    m.cursorVisible = m_core.cursor().visible;
    switch (m_core.mouseMode()) {
    case VTermCore::MouseMode::none: m.mouse = TerminalModes::Mouse::off; break;
    case VTermCore::MouseMode::click: m.mouse = TerminalModes::Mouse::click; break;
    case VTermCore::MouseMode::drag: m.mouse = TerminalModes::Mouse::drag; break;
    case VTermCore::MouseMode::move: m.mouse = TerminalModes::Mouse::motion; break;
    }
    return m;
}

// Lines from 0 up are screen rows and negative ones are history, with -1 the newest. The row is
// reset to blank cells first, so a line out of range comes out as a blank row of the current
// width.
void VTermEmulator::convertRow(int coreLine, TerminalRow &out)
{
    const int cols = m_core.cols();
    out.cells.assign(static_cast<size_t>(cols), TerminalCell{});
    out.clusters.clear();
    out.wrapped = false;  // libvterm 0.1 does not say which rows were soft-wrapped
    VTermScreenCell cell;
    if (coreLine >= 0) {
        if (coreLine >= m_core.rows())
            return;
        for (int c = 0; c < cols; ++c) {
            m_core.screenCell(coreLine, c, cell);
            putCell(cell, c, m_core.linkAt(coreLine, c), out);
        }
        return;
    }
    // With 100 history lines, -1 gives index 99 and -100 gives 0, the oldest; -101 gives -1 and
    // stays blank.
    const int index = m_core.historySize() + coreLine;
    if (index < 0)
        return;
    const VTermScrollback::Line &stored = m_core.scrollback().line(index);
    // A stored line keeps its own width, which may differ from the current one after a resize.
    // Extra cells are cut off and missing ones stay blank.
    const int n = std::min<int>(cols, static_cast<int>(stored.cells.size()));
    for (int c = 0; c < n; ++c) {
        VTermScrollback::expand(stored, stored.cells[static_cast<size_t>(c)], cell);
        // The link list may be shorter than the cell list; cells beyond its end have no link.
        putCell(cell, c, c < static_cast<int>(stored.links.size()) ? stored.links[size_t(c)] : 0, out);
    }
    // A wide character cut at the right edge shows as a blank.
    if (n > 0 && n == cols && out.cells[static_cast<size_t>(n - 1)].width == 2) {
        out.cells[static_cast<size_t>(n - 1)] = TerminalCell{};
        // The cluster is stored apart from the cell, so it has to be removed as well or its text
        // would remain on a blank cell.
        out.clusters.remove(n - 1);
    }
}

// Fills out with the visible rows, scrollOffset lines back from the bottom, and flags those
// converted again. m_view keeps the rows between calls, so a row without a flag is the same as in
// the previous snapshot.
void VTermEmulator::snapshot(TerminalSnapshot &out, int scrollOffset, bool full)
{
    const int rows = m_core.rows();
    const int cols = m_core.cols();
    const int history = m_core.historySize();
    const int offset = std::clamp(scrollOffset, 0, history);
    // These three calls reset what they report, so they run on each snapshot, even a full one;
    // otherwise old changes would be counted again next time.
    const int shift = m_core.takeHistoryShift();
    const int dropped = m_core.scrollback().takeDropped();
    m_core.takeDamage(m_damage);

    // The cached view is unusable after a change of offset or size. While scrolled back, pushed or
    // dropped lines also move other content under the same offset: at offset 3 the top row is
    // index 97 of 100 lines, but 98 once there are 101.
    bool all = full || offset != m_lastOffset || static_cast<int>(m_view.size()) != rows
        || (!m_view.empty() && static_cast<int>(m_view.front().cells.size()) != cols)
        || (offset > 0 && (shift != 0 || dropped != 0));
    m_lastOffset = offset;
    m_view.resize(static_cast<size_t>(rows));

    out.columns = cols;
    out.rows = rows;
    out.scrollbackLines = history;
    out.scrollOffset = offset;
    const VTermCore::Cursor cur = m_core.cursor();
    // The cursor row counts from the top of the screen and is not shifted by the scroll offset.
    out.cursor.row = cur.row;
    out.cursor.column = cur.col;
    out.cursor.visible = cur.visible;
    out.modes = modes();
    out.links.clear();
    out.dirty.assign(static_cast<size_t>(rows), 0);
    for (int v = 0; v < rows; ++v) {
        // With 24 rows and an offset of 5, view rows 0 to 4 show history lines -5 to -1, and rows
        // 5 to 23 show screen rows 0 to 18.
        const int coreLine = v - offset;
        // Damage covers screen rows only; history rows are converted again only through all.
        const bool changed = all || (coreLine >= 0 && coreLine < static_cast<int>(m_damage.size())
                                     && m_damage[static_cast<size_t>(coreLine)]);
        if (changed) {
            convertRow(coreLine, m_view[static_cast<size_t>(v)]);
            out.dirty[static_cast<size_t>(v)] = 1;
        }
    }
    out.lines = m_view;
    // Link targets are collected from all visible rows, not just the changed ones, because the map
    // was cleared above. Each key is looked up once.
    for (const TerminalRow &row : out.lines)
        for (const TerminalCell &cell : row.cells)
            if (cell.link && !out.links.contains(cell.link))
                out.links.insert(cell.link, m_core.linkUrl(cell.link));
}

// Here index 0 is the oldest history line, and the screen follows the history: with 100 history
// lines, index 100 is screen row 0.
void VTermEmulator::line(int index, TerminalRow &out)
{
    convertRow(index - m_core.historySize(), out);
}

QByteArray VTermEmulator::takeResponses()
{
    QByteArray out;
    out.swap(m_responses);
    return out;
}

// Empties the buffer, so bytes are handed out once.
QByteArray VTermEmulator::takeTyped()
{
    QByteArray out(m_typed.data(), static_cast<qsizetype>(m_typed.size()));
    m_typed.clear();
    return out;
}

// An estimate only: the grapheme clusters and link targets held for the view are not counted.
size_t VTermEmulator::memoryUsage() const
{
    // libvterm keeps two buffers (main and alternate) of its own cells.
    const size_t screen = size_t(m_core.rows()) * size_t(m_core.cols()) * 2 * 40;
    return screen + m_core.scrollback().approximateBytes() + m_view.size() * size_t(m_core.cols()) * sizeof(TerminalCell);
}

// Returns true once a CSI u sequence has been appended to m_typed; false leaves m_typed untouched,
// and encodeKey goes on with the older encodings.
bool VTermEmulator::encodeKittyKey(const TerminalKeyEvent &e)
{
    // In the kitty protocol, flag 1 disambiguates keys and flag 8 reports all keys as escape
    // codes, plain text included.
    const bool all = m_kittyFlags & 8;
    if (!(m_kittyFlags & 1) && !all)
        return false;
    // Other modifier bits are masked out, so they can neither make a key count as modified nor
    // alter the sequence.
    const uint8_t mods = e.mods & (TerminalMod::shift | TerminalMod::alt | TerminalMod::control | TerminalMod::super);
    int code = 0;
    switch (e.key) {
    case TerminalKey::escape: code = 27; break;
    case TerminalKey::enter: code = 13; break;
    case TerminalKey::tab: code = 9; break;
    case TerminalKey::backspace: code = 127; break;
    default: break;
    }
    if (code == 0) {
        if (vtermKey(e.key))
            return false;  // cursor, editing and function keys keep their legacy forms
        const char32_t base = baseCharacter(e);
        if (!base)
            return false;
        const bool plainText = !(mods & (TerminalMod::alt | TerminalMod::control | TerminalMod::super));
        if (plainText && !all)
            return false;  // text is sent as text
        // The protocol identifies a letter key by its lower-case code and reports Shift in the
        // modifiers, so Ctrl+C becomes ESC[99;5u.
        code = int(base >= U'A' && base <= U'Z' ? base - U'A' + U'a' : base);
    } else if (code != 27 && mods == 0 && !all) {
        return false;  // Enter, Tab and Backspace without modifiers stay legacy
    }
    m_typed.append("\x1b[");
    m_typed.append(std::to_string(code));
    if (mods) {
        // The kitty protocol's modifier bits: shift 1, alt 2, ctrl 4, super 8.
        const int bits = ((mods & TerminalMod::shift) ? 1 : 0) | ((mods & TerminalMod::alt) ? 2 : 0)
            | ((mods & TerminalMod::control) ? 4 : 0) | ((mods & TerminalMod::super) ? 8 : 0);
        m_typed.push_back(';');
        // The field is one more than the bits, so Shift+Enter is ESC[13;2u. Without modifiers it
        // is left out: Escape is ESC[27u.
        m_typed.append(std::to_string(1 + bits));
    }
    m_typed.push_back('u');
    return true;
}

// Returns the bytes for one key event, or none if it has no encoding. The order matters: kitty
// sequences first, then legacy control keys, then libvterm's special keys, and text last.
QByteArray VTermEmulator::encodeKey(const TerminalKeyEvent &e)
{
    // Clearing first makes sure the result holds this event's bytes alone. The core's type calls
    // below add to m_typed through onTyped, and takeTyped then collects them.
    m_typed.clear();
    if (e.action == TerminalKeyEvent::Action::release || isModifierKey(e.key))
        return {};
    if (encodeKittyKey(e))
        return takeTyped();
    if (m_kittyFlags == 0)
        if (const QByteArray control = legacyControlKey(e); !control.isEmpty())
            return control;
    const VTermModifier mods = vtermMods(e.mods);
    if (const auto key = vtermKey(e.key)) {
        m_core.typeKey(*key, mods);
        return takeTyped();
    }
    const bool ctrl = e.mods & TerminalMod::control;
    const bool alt = e.mods & TerminalMod::alt;
    if (ctrl) {
        // The core gets the base character and the modifiers separately, to combine them itself. A
        // key without a base character yields no bytes.
        if (const char32_t base = baseCharacter(e))
            m_core.typeChar(base, mods);
        return takeTyped();
    }
    if (e.text.isEmpty())
        return {};
    // Only Alt is passed on, because the event's text already reflects Shift.
    if (alt) {
        // Alt is Meta: an escape before the character.
        for (const uint cp : e.text.toUcs4())
            m_core.typeChar(char32_t(cp), VTERM_MOD_ALT);
        return takeTyped();
    }
    m_core.typeText(e.text);
    return takeTyped();
}

std::unique_ptr<TerminalEmulator> makeVTermEmulator(int columns, int rows)
{
    return std::make_unique<VTermEmulator>(columns, rows);
}

} // namespace lindric
