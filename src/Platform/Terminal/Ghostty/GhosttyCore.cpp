/*
 * Runs a terminal emulator core, a WebAssembly module translated to C, and turns its state into
 * rows, modes and key bytes. feed() copies output into the module's linear memory in chunks;
 * snapshot() and line() read cells back out. Calls into the module go through guarded(), and when
 * one traps, recover() replaces the instance with an empty one. When memory or write time grows
 * too much, renew() instead has capture() express the old instance as escape sequences and replays
 * them into a fresh one. Either way m_instance changes or becomes null, so an Instance pointer
 * must be fetched again after any method that can recover or renew.
 */
#include "Platform/Terminal/Ghostty/GhosttyCore.h"

extern "C" {
#include "ghostty_vt.h"
#include "wasm-rt-impl.h"
}

#include <QString>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <deque>
#include <unordered_set>
#include <mutex>
#include <utility>

namespace lindric {

namespace {

// The core is configured with marker colours so that cells in default and
// palette colours can be told apart from direct RGB and recoloured by the view.
constexpr uint32_t markerBase = 0x0B0C00;  // palette i: markerBase + i
// The two defaults follow the 16 palette markers directly: 0x0B0C10 for the foreground and
// 0x0B0C11 for the background.
constexpr uint32_t markerForeground = markerBase + 0x10;
constexpr uint32_t markerBackground = markerBase + 0x11;

// Turns a colour reported by the core back into what it stands for. The mask drops the low five
// bits, so 0x0B0C03 matches the base and becomes palette entry 3. The values 0x0B0C12 to 0x0B0C1F
// match as well but have no meaning assigned, and fall through to plain RGB.
TerminalColor decodeColour(uint8_t r, uint8_t g, uint8_t b)
{
    const uint32_t rgb = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    if ((rgb & 0xFFFFE0u) == markerBase) {
        const uint32_t low = rgb & 0x1F;
        if (low < 16)
            return TerminalColor::fromPalette(uint8_t(low));
        if (low == 0x10)
            return TerminalColor::foreground();
        if (low == 0x11)
            return TerminalColor::background();
    }
    return TerminalColor::fromRgb(rgb);
}

// The size of the input buffer each instance allocates once, and so the most that a single
// terminal_write receives.
constexpr u32 inputChunk = 65536;
// History in more distinct styles than this is carried as text only.
constexpr size_t maxCarriedStyles = 1024;
// One cell as the core writes it: the codepoint in bytes 0 to 3, foreground in 4 to 6, background
// in 7 to 9, flags in 10, width in 11, link in 12 and 13, and in 14 a mark for cells with more
// than one codepoint.
constexpr size_t cellBytes = 16;

// The runtime and the module are set up once for the process, whichever thread builds the first
// instance; makeInstance() calls this before it touches either.
void initRuntime()
{
    static std::once_flag once;
    std::call_once(once, [] {
        wasm_rt_init();
        Z_ghostty_vt_init_module();
    });
}

// The history bytes the VT core needs to keep `lines` lines `columns` wide
// (its pages take 13 to 14 bytes a cell and a little for each row).
size_t historyBytes(int lines, int columns)
{
    // 1000 lines of 80 columns give 1000 * (80 * 14 + 128) = 1,248,000 bytes. Widths under 40
    // count as 40, and a negative line count as none.
    const size_t bytes = size_t(std::max(lines, 0)) * (size_t(std::max(columns, 40)) * 14 + 128);
    // The core takes this number as a 32 bit value, so it is capped before makeInstance() narrows
    // it.
    return std::min<size_t>(bytes, 0x7FFFFFFFu);
}

// The stretch of output written while one hyperlink was open. Lines count from the oldest history
// line on through the screen, and endColumn is the first column no longer in the link.
struct LinkSpan {
    long long startLine;
    int startColumn;
    long long endLine;  // -1 while open
    int endColumn;
    uint16_t key;
};

} // namespace

// One running module with the places of its buffers. The u32 members are offsets into its own
// linear memory or handles it gave out, not host pointers: they mean nothing in another instance,
// and span() must translate an offset before the host touches it.
struct GhosttyCore::Instance {
    Z_ghostty_vt_instance_t vm{};
    // Set right after instantiation, so that the destructor frees the module only if it came into
    // being.
    bool live = false;
    int sizedColumns = 0;  // the width its history bytes were chosen for
    size_t bound = 0;      // renew past this much memory
    u32 terminal = 0;
    u32 encoder = 0;
    u32 input = 0;
    u32 viewport = 0;
    u32 viewportBytes = 0;
    u32 lineBuffer = 0;
    u32 lineBytes = 0;
    u32 grapheme = 0;
    u32 keyOut = 0;
    u32 keyLength = 0;
    u32 option = 0;
    u32 text = 0;
    // Oldest first. Only the last entry can be open, because setOpenLink() closes it before it
    // adds another.
    std::deque<LinkSpan> links;
    QHash<uint16_t, QString> linkTargets;
    // Starts at 1 because a key of 0 in a cell means that it has no link.
    uint16_t nextLinkKey = 1;

    // The host's view of `length` bytes of linear memory at `offset`; null
    // when the range does not lie inside the memory.
    u8 *span(u32 offset, size_t length)
    {
        // The sum is taken in 64 bits: in 32 bits an offset of 0xFFFFFF00 plus 0x200 would wrap to
        // 0x100 and pass the test.
        if (!vm.w2c_memory.data || uint64_t(offset) + length > uint64_t(vm.w2c_memory.size))
            return nullptr;
        return vm.w2c_memory.data + offset;
    }

    ~Instance()
    {
        if (live)
            Z_ghostty_vt_free(&vm);
    }
};

// What a renewal carries into the fresh instance, as output that rebuilds it.
struct GhosttyCore::Carried {
    QByteArray history;       // history lines with their styles
    QByteArray plainHistory;  // the same lines as text only
    bool historyStyled = false;  // `history` holds styles worth carrying
    QByteArray screens;       // the primary screen, then the alternate one
    QByteArray state;         // scroll region, modes, cursor and pen
};

// Builds the translated function's name from the core's own and passes the instance's module
// first. Use it inside guarded(), as a trap needs a place to land.
#define GV(fn, inst, ...) Z_ghostty_vtZ_ghostty_##fn(&(inst)->vm, ##__VA_ARGS__)

// Runs calls into the instance with a trap target set. A trap long-jumps back
// here; `work` must hold no objects with destructors.
template <typename F>
bool GhosttyCore::guarded(F &&work)
{
    // Returns 0 when the jump target is set, and something else when a trap has jumped back to it.
    // The work may then have stopped halfway, so after false the caller should give the instance
    // up.
    if (wasm_rt_impl_try() != 0)
        return false;
    // With the countdown at 3, two guarded calls run as usual and the third traps before doing its
    // work.
    if (m_trapCountdown > 0 && --m_trapCountdown == 0)
        wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE);
    work();
    return true;
}

// CPU time of the calling thread, so that a write which was merely kept waiting for a processor
// does not look slow to feed(). The clock in the options takes its place when one is given.
std::chrono::nanoseconds GhosttyCore::cpuNow() const
{
    if (m_options.cpuClock)
        return m_options.cpuClock();
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Builds a module with a terminal, a key encoder and the buffers that live as long as it does.
// Returns null when a call traps, a buffer lies outside the memory or no terminal was made;
// whatever was built by then goes with inst.
std::unique_ptr<GhosttyCore::Instance> GhosttyCore::makeInstance(int columns, int rows)
{
    initRuntime();
    auto inst = std::make_unique<Instance>();
    Instance *p = inst.get();
    // Room for the history at a somewhat wider width too, so that a window
    // grown a little does not renew.
    const int sized = columns + columns / 8;
    const size_t scrollback = historyBytes(m_options.scrollbackLines, sized);
    // For 80 columns this is 90: feed() renews only once the terminal is wider than that.
    p->sizedColumns = sized;
    // With 1000 lines sized for 90 columns the history takes 1,388,000 bytes, which makes the
    // bound 2,776,000 plus 8 MiB, or memoryBound if that is larger.
    p->bound = std::max(m_options.memoryBound, 2 * scrollback + (8u << 20));
    // The guarded work returns nothing, so a failed span() inside it is reported through this
    // flag.
    bool copied = true;
    const bool ok = guarded([&] {
        Z_ghostty_vt_instantiate(&p->vm, nullptr);
        p->live = true;
        // 80 bytes hold the 20 values: the history size, three default colours and the 16 palette
        // entries.
        const u32 config = GV(wasm_alloc_u8_array, p, 80);
        u32 values[20];
        values[0] = u32(scrollback);
        values[1] = markerForeground;
        values[2] = markerBackground;
        values[3] = markerForeground;
        for (u32 i = 0; i < 16; ++i)
            values[4 + i] = markerBase + i;
        u8 *to = p->span(config, sizeof values);
        if (!to) {
            copied = false;
            return;
        }
        std::memcpy(to, values, sizeof values);
        p->terminal = GV(terminal_new_with_config, p, u32(columns), u32(rows), config);
        GV(wasm_free_u8_array, p, config, 80);
        const u32 slot = GV(wasm_alloc_opaque, p);
        // The core returns 0 for success and leaves the new handle in the slot. If it fails,
        // encoder stays 0 and the terminal is still usable; encodeKey() then has only the legacy
        // control keys.
        if (GV(key_encoder_new, p, 0, slot) == 0) {
            const u8 *from = p->span(slot, 4);
            if (!from) {
                copied = false;
                return;
            }
            std::memcpy(&p->encoder, from, 4);
        }
        GV(wasm_free_opaque, p, slot);
        p->input = GV(wasm_alloc_u8_array, p, inputChunk);
        // 64 bytes hold 16 codepoints of 4 bytes, the limit passed with each grapheme query.
        p->grapheme = GV(wasm_alloc_u8_array, p, 64);
        p->keyOut = GV(wasm_alloc_u8_array, p, 128);
        p->keyLength = GV(wasm_alloc_usize, p);
        p->option = GV(wasm_alloc_u8, p);
        p->text = GV(wasm_alloc_u8_array, p, 64);
    });
    if (!ok || !copied || p->terminal == 0 || !p->span(p->input, inputChunk))
        return nullptr;
    return inst;
}

GhosttyCore::GhosttyCore(int columns, int rows, GhosttyCoreOptions options)
    : m_options(std::move(options)), m_columns(std::max(1, columns)), m_rows(std::max(1, rows))
{
    // This may fail and leave null; feed() and snapshot() try again when they are next called.
    m_instance = makeInstance(m_columns, m_rows);
    m_bound = m_instance ? m_instance->bound : m_options.memoryBound;
}

GhosttyCore::~GhosttyCore() = default;

int GhosttyCore::renewals() const { return m_renewals; }
int GhosttyCore::resets() const { return m_resets; }

// The present size of the linear memory, which can grow but not shrink. This is why getting memory
// back takes a new instance.
size_t GhosttyCore::memoryUsage() const
{
    return m_instance ? size_t(m_instance->vm.w2c_memory.size) : 0;
}

// Writes to a given instance in chunks, without the renewal checks of feed() and without
// recovering. renew() and recover() need that, as they call it while they are replacing the
// instance themselves.
bool GhosttyCore::writeAll(Instance *p, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t size = size_t(bytes.size());
    while (size > 0) {
        const u32 n = u32(std::min<size_t>(size, inputChunk));
        u8 *to = p->span(p->input, n);
        if (!to)
            return false;
        std::memcpy(to, data, n);
        if (!guarded([&] { GV(terminal_write, p, p->terminal, p->input, n); }))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Replaces a failed instance with an empty one of the current size. Screen, history and links are
// lost, and any Instance pointer the caller holds is dangling afterwards.
void GhosttyCore::recover()
{
    ++m_resets;
    m_instance.reset();
    m_instance = makeInstance(m_columns, m_rows);
    // No clamped scroll offset is -1, so the next snapshot() redraws every row.
    m_lastOffset = -1;
    m_bound = m_instance ? m_instance->bound : m_options.memoryBound;
    // Say so on the fresh screen, so that the missing output is explained.
    if (m_instance
        && !writeAll(m_instance.get(), QByteArrayLiteral("\x1b[0;2m[The terminal was reset after an internal error.]\x1b[0m\r\n")))
        m_instance.reset();
}

void GhosttyCore::trapForTesting()
{
    if (!m_instance)
        return;
    Instance *p = m_instance.get();
    // A write from beyond the end of linear memory: an out-of-bounds trap.
    const u32 beyond = u32(std::min<uint64_t>(p->vm.w2c_memory.size, 0xFFFFFF00u));
    if (!guarded([&] { GV(terminal_write, p, p->terminal, beyond, 0xF0); }))
        recover();
}

int GhosttyCore::trapAfterCallsForTesting(int calls)
{
    // Returns what was left of the earlier countdown, so that a test can tell whether its trap was
    // reached; 0 or less switches the countdown off.
    return std::exchange(m_trapCountdown, std::max(0, calls));
}

void GhosttyCore::misplaceInputForTesting()
{
    // span() refuses this offset while the memory is smaller than it, which sends the next feed()
    // down its failed copy path.
    if (m_instance)
        m_instance->input = 0xFFFFFF00u;
}

void GhosttyCore::renewForTesting()
{
    if (m_instance)
        renew();
}

// Writes output to the terminal. False means that output was lost: after a failed chunk neither
// that chunk nor the rest of the data is written to the replacement.
bool GhosttyCore::feed(const char *data, size_t size)
{
    if (!m_instance)
        m_instance = makeInstance(m_columns, m_rows);
    if (!m_instance)
        return false;
    // Wider than its history was sized for: fewer lines would fit.
    if (m_columns > m_instance->sizedColumns)
        renew();
    while (size > 0 && m_instance) {
        // Fetched on each turn, because a renewal at the end of the previous one has replaced the
        // instance.
        Instance *p = m_instance.get();
        const u32 n = u32(std::min<size_t>(size, inputChunk));
        u8 *to = p->span(p->input, n);
        if (!to) {
            recover();
            return false;
        }
        std::memcpy(to, data, n);
        // Only the time of this one write is measured, not the copy before it.
        const auto started = cpuNow();
        if (!guarded([&] { GV(terminal_write, p, p->terminal, p->input, n); })) {
            recover();
            return false;
        }
        const auto spent = cpuNow() - started;
        data += n;
        size -= n;
        m_fedSinceRenewal += n;
        // Passing the memory bound renews at once. A slow write renews only after enough new
        // output, since a terminal whose carried content is itself slow would otherwise renew
        // after chunk upon chunk.
        if (memoryUsage() > m_bound)
            renew();
        else if (spent > m_options.slowWrite && m_fedSinceRenewal >= m_renewalSpacing)
            renew();
    }
    // A renewal can fail to build its replacement and leave no instance behind.
    return m_instance != nullptr;
}

void GhosttyCore::resize(int columns, int rows)
{
    // The size is stored even without an instance, since makeInstance() builds the next one from
    // it. It also has to be set before the call below, so that a recovery from a trap gets the new
    // size.
    m_columns = std::max(1, columns);
    m_rows = std::max(1, rows);
    if (!m_instance)
        return;
    Instance *p = m_instance.get();
    if (!guarded([&] { GV(terminal_resize, p, p->terminal, u32(m_columns), u32(m_rows)); }))
        recover();
    // The rows a view holds have the old shape, so the next snapshot must be a full one.
    m_lastOffset = -1;
}

// Reports 0 both for an empty history and after a trap. It may replace the instance, so fetch p
// after calling it, as snapshot() does.
int GhosttyCore::scrollbackLines()
{
    if (!m_instance)
        return 0;
    Instance *p = m_instance.get();
    u32 n = 0;
    if (!guarded([&] { n = GV(terminal_get_scrollback_length, p, p->terminal); })) {
        recover();
        return 0;
    }
    return int(n);
}

TerminalModes GhosttyCore::modes()
{
    TerminalModes m;
    if (!m_instance)
        return m;
    Instance *p = m_instance.get();
    // The cursor is the one mode that is on by default, so cv starts at 1.
    u32 ck = 0, kp = 0, bp = 0, fr = 0, alt = 0, cv = 1, m1000 = 0, m1002 = 0, m1003 = 0, sgr = 0;
    const bool ok = guarded([&] {
        const u32 t = p->terminal;
        // The last argument tells ANSI modes (1) from DEC private ones (0).
        ck = GV(terminal_get_mode, p, t, 1, 0);
        kp = GV(terminal_get_mode, p, t, 66, 0);
        bp = GV(terminal_get_mode, p, t, 2004, 0);
        fr = GV(terminal_get_mode, p, t, 1004, 0);
        alt = GV(terminal_is_alternate_screen, p, t);
        cv = GV(terminal_get_mode, p, t, 25, 0);
        m1000 = GV(terminal_get_mode, p, t, 1000, 0);
        m1002 = GV(terminal_get_mode, p, t, 1002, 0);
        m1003 = GV(terminal_get_mode, p, t, 1003, 0);
        sgr = GV(terminal_get_mode, p, t, 1006, 0);
    });
    if (!ok) {
        recover();
        return m;
    }
    m.applicationCursorKeys = ck;
    m.applicationKeypad = kp;
    m.bracketedPaste = bp;
    m.focusReports = fr;
    m.alternateScreen = alt;
    m.cursorVisible = cv;
    // Several tracking modes can be set at once and the one that reports most wins: with 1000 and
    // 1002 both on the result is drag.
    m.mouse = m1003 ? TerminalModes::Mouse::motion : m1002 ? TerminalModes::Mouse::drag
        : m1000 ? TerminalModes::Mouse::click : TerminalModes::Mouse::off;
    m.mouseSgr = sgr;
    return m;
}

// Answers with the numbers of a terminal's mode report: 0 for a mode not recognised, 1 for set, 2
// for reset. Modes outside the two lists are not passed to the core, and without an instance the
// answer is 0 too.
int GhosttyCore::modeState(int mode, bool ansi)
{
    static const int known[] = {1, 5, 6, 7, 12, 25, 47, 66, 1000, 1002, 1003, 1004, 1006, 1047, 1049, 2004, 2026};
    static const int knownAnsi[] = {4, 20};
    const bool isKnown = ansi ? std::find(std::begin(knownAnsi), std::end(knownAnsi), mode) != std::end(knownAnsi)
                              : std::find(std::begin(known), std::end(known), mode) != std::end(known);
    if (!isKnown || !m_instance)
        return 0;
    Instance *p = m_instance.get();
    u32 on = 0;
    if (!guarded([&] { on = GV(terminal_get_mode, p, p->terminal, u32(mode), ansi ? 1u : 0u); })) {
        recover();
        return 0;
    }
    return on ? 1 : 2;
}

namespace {

// Unpacks the core's cells into a row. The link value is still the core's flag, not a key: callers
// must map it through the spans or clear it. Clusters are emptied here and filled in by the
// callers, which look at byte 14.
void decodeCells(const u8 *base, int count, TerminalRow &row)
{
    row.cells.resize(size_t(count));
    row.clusters.clear();
    for (int x = 0; x < count; ++x) {
        const u8 *c = base + size_t(x) * cellBytes;
        TerminalCell &cell = row.cells[size_t(x)];
        uint32_t cp;
        std::memcpy(&cp, c, 4);
        cell.codepoint = cp;
        cell.foreground = decodeColour(c[4], c[5], c[6]);
        cell.background = decodeColour(c[7], c[8], c[9]);
        cell.flags = c[10];
        cell.width = c[11];
        cell.link = uint16_t(c[12] | (c[13] << 8));
    }
}

// A history line carries no wrap mark of its own: a line filled to its last
// cell is taken to continue on the next one.
bool filledToTheEnd(const TerminalRow &row)
{
    // The second half of a wide character has width 0 and no codepoint of its own, yet it fills
    // the last cell.
    return !row.cells.empty() && (row.cells.back().codepoint != 0 || row.cells.back().width == 0);
}

} // namespace

// Makes the viewport buffer large enough for the screen. Its address is
// taken only after the last call into the instance: a call may grow the
// memory, and a grown memory may have moved.
bool GhosttyCore::viewportBuffer(Instance *p)
{
    // 80 by 24 gives 1920 cells, or 30,720 bytes. A buffer that is already large enough is kept
    // when the terminal shrinks.
    const u32 cells = u32(m_columns * m_rows);
    if (p->viewportBytes < cells * cellBytes) {
        if (!guarded([&] {
                // The old buffer has to be freed with its old size, so this comes before
                // viewportBytes changes.
                if (p->viewport)
                    GV(wasm_free_u8_array, p, p->viewport, p->viewportBytes);
                p->viewportBytes = u32(cells * cellBytes);
                p->viewport = GV(wasm_alloc_u8_array, p, p->viewportBytes);
            }))
            return false;
    }
    return true;
}

// Call this again after each guarded call rather than keep the pointer. It is null when the buffer
// does not hold a whole screen inside the memory.
const u8 *GhosttyCore::viewportCells(Instance *p)
{
    return p->span(p->viewport, size_t(m_columns) * size_t(m_rows) * cellBytes);
}

const u8 *GhosttyCore::fetchViewport(Instance *p)
{
    if (!viewportBuffer(p))
        return nullptr;
    const u32 cells = u32(m_columns * m_rows);
    if (!guarded([&] {
            // The cells are copied out of the render state, which shows the terminal as of its
            // last update; without this call they would be stale.
            GV(render_state_update, p, p->terminal);
            GV(render_state_get_viewport, p, p->terminal, p->viewport, cells);
        }))
        return nullptr;
    return viewportCells(p);
}

// Adds the full text of cells that hold more than one codepoint, such as a letter with combining
// marks. Needs a viewport buffer filled for the current contents, as it finds these cells by their
// byte 14.
bool GhosttyCore::screenGraphemes(Instance *p, int screenRow, TerminalRow &row)
{
    for (int x = 0; x < m_columns; ++x) {
        // Looked up for each column, because the grapheme query below may have moved the memory.
        const u8 *cells = viewportCells(p);
        if (!cells)
            return false;
        if (cells[(size_t(screenRow) * size_t(m_columns) + size_t(x)) * cellBytes + 14] == 0)
            continue;
        int n = -1;
        if (!guarded([&] { n = int(GV(render_state_get_grapheme, p, p->terminal, u32(screenRow), u32(x), p->grapheme, 16)); }))
            return false;
        // With one codepoint the cell already says it all. Longer clusters are cut at 16, the size
        // of both buffers.
        if (n > 1) {
            const u8 *from = p->span(p->grapheme, size_t(std::min(n, 16)) * 4);
            if (!from)
                return false;
            char32_t cps[16];
            std::memcpy(cps, from, size_t(std::min(n, 16)) * 4);
            row.clusters.insert(x, QString::fromUcs4(cps, std::min(n, 16)));
        }
    }
    return true;
}

bool GhosttyCore::readScreen(Instance *p, std::vector<TerminalRow> &rows)
{
    if (!fetchViewport(p))
        return false;
    rows.resize(size_t(m_rows));
    // The spare entry stays 0, so that the last row reads as not wrapped without a special case.
    std::vector<uint8_t> continues(size_t(m_rows) + 1, 0);
    if (!guarded([&] {
            for (int y = 0; y < m_rows; ++y)
                continues[size_t(y)] = uint8_t(GV(terminal_is_row_wrapped, p, p->terminal, u32(y)) != 0);
        }))
        return false;
    for (int y = 0; y < m_rows; ++y) {
        const u8 *base = viewportCells(p);
        if (!base)
            return false;
        TerminalRow &row = rows[size_t(y)];
        decodeCells(base + size_t(y) * size_t(m_columns) * cellBytes, m_columns, row);
        // The core marks the row that continues a wrapped one.
        row.wrapped = continues[size_t(y) + 1];
        if (!screenGraphemes(p, y, row))
            return false;
    }
    return true;
}

bool GhosttyCore::readHistory(Instance *p, int index, int history, TerminalRow &out, bool update)
{
    // The caller must hand in a blank row: for a line that does not exist it is returned as it
    // came. With update false the render state is used as it is, which spares capture() an update
    // per line.
    const int cols = m_columns;
    if (p->lineBytes < u32(cols) * cellBytes) {
        if (!guarded([&] {
                if (p->lineBuffer)
                    GV(wasm_free_u8_array, p, p->lineBuffer, p->lineBytes);
                p->lineBytes = u32(cols) * u32(cellBytes);
                p->lineBuffer = GV(wasm_alloc_u8_array, p, p->lineBytes);
            }))
            return false;
    }
    int n = -1;
    u32 lastContinues = 0;
    if (!guarded([&] {
            if (update)
                GV(render_state_update, p, p->terminal);
            n = int(GV(terminal_get_scrollback_line, p, p->terminal, u32(index), p->lineBuffer, u32(cols)));
            // Screen row 0 follows the newest history line, so its mark tells whether that line
            // wraps.
            if (index == history - 1)
                lastContinues = GV(terminal_is_row_wrapped, p, p->terminal, 0);
        }))
        return false;
    if (n < 0)
        return true;  // no such line: an empty row
    n = std::min(n, cols);
    const u8 *cells = p->span(p->lineBuffer, size_t(n) * cellBytes);
    if (!cells)
        return false;
    decodeCells(cells, n, out);
    // The core may return fewer cells than the terminal is wide; blanks fill the rest, and
    // filledToTheEnd() then sees an unfilled line.
    out.cells.resize(size_t(cols));
    for (int x = 0; x < n; ++x) {
        cells = p->span(p->lineBuffer, size_t(n) * cellBytes);  // a call may have moved the memory
        if (!cells)
            return false;
        if (cells[size_t(x) * cellBytes + 14] == 0)
            continue;
        int g = -1;
        if (!guarded([&] { g = int(GV(terminal_get_scrollback_grapheme, p, p->terminal, u32(index), u32(x), p->grapheme, 16)); }))
            return false;
        if (g > 1) {
            const u8 *from = p->span(p->grapheme, size_t(std::min(g, 16)) * 4);
            if (!from)
                return false;
            char32_t cps[16];
            std::memcpy(cps, from, size_t(std::min(g, 16)) * 4);
            out.clusters.insert(x, QString::fromUcs4(cps, std::min(g, 16)));
        }
    }
    // The newest history line's wrap is known exactly: the first screen row
    // says whether it continues it.
    out.wrapped = index == history - 1 ? lastContinues != 0 : filledToTheEnd(out);
    // Link targets are known for the screen only.
    for (TerminalCell &cell : out.cells)
        cell.link = 0;
    return true;
}

void GhosttyCore::snapshot(TerminalSnapshot &out, int scrollOffset, bool full)
{
    // Fills out with the visible rows and marks those rewritten in dirty. Unless the snapshot is
    // full, rows that did not change are left alone, so out must be the object the previous call
    // filled.
    if (!m_instance)
        m_instance = makeInstance(m_columns, m_rows);
    const int cols = m_columns;
    const int rows = m_rows;
    const int history = scrollbackLines();
    const int offset = std::clamp(scrollOffset, 0, history);
    out.columns = cols;
    out.rows = rows;
    out.scrollbackLines = history;
    out.scrollOffset = offset;
    out.modes = modes();
    const bool reshape = out.lines.size() != size_t(rows);
    out.lines.resize(size_t(rows));
    out.dirty.assign(size_t(rows), 0);
    // Another offset puts different lines in every row, whatever the core's dirty marks say.
    if (reshape || offset != m_lastOffset)
        full = true;
    m_lastOffset = offset;
    // Taken only now, because scrollbackLines() and modes() may have replaced the instance.
    Instance *p = m_instance.get();
    if (!p)
        return;

    // A failed call: the fresh instance's screen is what there is to draw.
    auto failed = [&] {
        recover();
        if (m_retrying)
            return;
        // The flag limits this to one nested attempt: if the fresh instance fails as well, the
        // nested call recovers and returns. The retry starts at offset 0, as the fresh instance
        // has no history to speak of.
        m_retrying = true;
        snapshot(out, 0, true);
        m_retrying = false;
    };
    if (!viewportBuffer(p))
        return failed();
    const u32 cells = u32(cols * rows);
    u32 cx = 0, cy = 0, cvis = 1, dirtyState = 0;
    std::vector<uint8_t> rowDirty(size_t(rows), 0);
    std::vector<uint8_t> continues(size_t(rows) + 1, 0);
    const bool ok = guarded([&] {
        const u32 t = p->terminal;
        dirtyState = GV(render_state_update, p, t);
        for (int y = 0; y < rows; ++y) {
            // A state of 2 marks the whole screen dirty, so the rows need not be asked one by one.
            rowDirty[size_t(y)] = dirtyState == 2 ? 1 : uint8_t(GV(render_state_is_row_dirty, p, t, u32(y)) != 0);
            continues[size_t(y)] = uint8_t(GV(terminal_is_row_wrapped, p, t, u32(y)) != 0);
        }
        GV(render_state_get_viewport, p, t, p->viewport, cells);
        cx = GV(render_state_get_cursor_x, p, t);
        cy = GV(render_state_get_cursor_y, p, t);
        cvis = GV(render_state_get_cursor_visible, p, t);
        // Comes after the marks and cells were read; the next snapshot then sees only what changed
        // since. If decoding fails later, the retry is full and does not need the marks.
        GV(render_state_mark_clean, p, t);
    });
    if (!ok)
        return failed();
    out.cursor = {int(cx), int(cy), cvis != 0 && out.modes.cursorVisible};

    for (int y = 0; y < rows; ++y) {
        // Scrolled up by 3, view row 0 has screen row -3 and shows history line history - 3, while
        // view row 3 shows screen row 0.
        const int screenRow = y - offset;
        TerminalRow &row = out.lines[size_t(y)];
        // Rows above the screen come from history when scrolled up.
        if (screenRow < 0) {
            if (!full)
                continue;
            row.cells.assign(size_t(cols), TerminalCell{});
            row.clusters.clear();
            row.wrapped = false;
            if (!readHistory(p, history + screenRow, history, row))
                return failed();
            out.dirty[size_t(y)] = 1;
            continue;
        }
        if (!full && !rowDirty[size_t(screenRow)])
            continue;
        const u8 *base = viewportCells(p);
        if (!base)
            return failed();
        decodeCells(base + size_t(screenRow) * size_t(cols) * cellBytes, cols, row);
        // The mark sits on the continuing row: if row 3 continues, row 2 is the one that wraps.
        row.wrapped = continues[size_t(screenRow) + 1];
        if (!screenGraphemes(p, screenRow, row))
            return failed();
        // Link keys: map the core's "has a link" flag to the OSC 8 target.
        const long long absolute = history + screenRow;
        for (int x = 0; x < cols; ++x) {
            TerminalCell &cell = row.cells[size_t(x)];
            if (!cell.link)
                continue;
            cell.link = 0;
            // Newest first, so that where spans overlap the link written last wins. A flagged cell
            // that no span covers ends up without a link.
            for (auto it = p->links.rbegin(); it != p->links.rend(); ++it) {
                const bool afterStart = absolute > it->startLine || (absolute == it->startLine && x >= it->startColumn);
                const bool beforeEnd = it->endLine < 0 || absolute < it->endLine
                    || (absolute == it->endLine && x < it->endColumn);
                if (afterStart && beforeEnd) {
                    cell.link = it->key;
                    break;
                }
            }
        }
        out.dirty[size_t(y)] = 1;
    }
    out.links = p->linkTargets;
}

bool GhosttyCore::readLine(int index, TerminalRow &out)
{
    // Needs an instance, which line() checks for. The index runs through history and then the
    // screen: with 100 history lines, 99 is the newest of them and 100 is screen row 0.
    Instance *p = m_instance.get();
    u32 history = 0;
    if (!guarded([&] { history = GV(terminal_get_scrollback_length, p, p->terminal); }))
        return false;
    if (index < int(history))
        return readHistory(p, index, int(history), out);
    const int screenRow = index - int(history);
    // Past the last screen row the blank row from line() stands, and that counts as success.
    if (screenRow >= m_rows)
        return true;
    if (!fetchViewport(p))
        return false;
    u32 continues = 0;
    // The last screen row has no row below it to carry the mark, and so reads as not wrapped.
    if (screenRow + 1 < m_rows
        && !guarded([&] { continues = GV(terminal_is_row_wrapped, p, p->terminal, u32(screenRow + 1)); }))
        return false;
    const u8 *base = viewportCells(p);
    if (!base)
        return false;
    decodeCells(base + size_t(screenRow) * size_t(m_columns) * cellBytes, m_columns, out);
    out.wrapped = continues != 0;
    for (TerminalCell &cell : out.cells)
        cell.link = 0;
    return screenGraphemes(p, screenRow, out);
}

void GhosttyCore::line(int index, TerminalRow &out)
{
    out.cells.assign(size_t(m_columns), TerminalCell{});
    out.clusters.clear();
    out.wrapped = false;
    // An index that does not exist gives a blank row of the full width; so does a failed read,
    // after the recovery.
    if (!m_instance || index < 0)
        return;
    if (!readLine(index, out)) {
        recover();
        out.cells.assign(size_t(m_columns), TerminalCell{});
        out.clusters.clear();
        out.wrapped = false;
    }
}

// Collects what the terminal wants to send back to the program, such as answers to queries. On a
// failure the bytes gathered so far are dropped, and the buffer goes with the discarded instance.
QByteArray GhosttyCore::takeResponses()
{
    if (!m_instance)
        return {};
    Instance *p = m_instance.get();
    QByteArray out;
    u32 buffer = 0;
    const bool ok = guarded([&] {
        if (!GV(terminal_has_response, p, p->terminal))
            return;
        buffer = GV(wasm_alloc_u8_array, p, 256);
    });
    if (!ok) {
        recover();
        return {};
    }
    if (!buffer)
        return {};
    // At most 64 reads of 256 bytes, or 16 KiB, are made in one call, so the loop ends even if the
    // core keeps reporting data.
    for (int guard = 0; guard < 64; ++guard) {
        int n = 0;
        if (!guarded([&] { n = int(GV(terminal_read_response, p, p->terminal, buffer, 256)); })) {
            recover();
            return {};
        }
        if (n <= 0)
            break;
        const u8 *from = p->span(buffer, size_t(std::min(n, 256)));
        if (!from) {
            recover();
            return {};
        }
        out.append(reinterpret_cast<const char *>(from), std::min(n, 256));
        // A read that does not fill the buffer has emptied the queue.
        if (n < 256)
            break;
    }
    if (!guarded([&] { GV(wasm_free_u8_array, p, buffer, 256); })) {
        recover();
        return {};
    }
    return out;
}

QByteArray GhosttyCore::encodeKey(const TerminalKeyEvent &event)
{
    // Tried before the instance is looked at, so these keys work even without one. Any kitty
    // keyboard flag sends all keys to the encoder instead.
    if (m_kittyFlags == 0)
        if (const QByteArray control = legacyControlKey(event); !control.isEmpty())
            return control;
    if (!m_instance || !m_instance->encoder)
        return {};
    const TerminalModes m = modes();
    // modes() may have recovered, which can leave no instance or one without an encoder.
    if (!m_instance || !m_instance->encoder)
        return {};
    Instance *p = m_instance.get();
    // Cut to fit the 64 byte text buffer. The array is made out here because a trap jumps out of
    // the guarded work without running destructors.
    const QByteArray utf8 = event.text.toUtf8().left(60);
    u32 length = 0;
    // Starts as a failure, so that leaving the work early for want of a key event yields no bytes
    // but does not reset the terminal.
    u32 result = 1;
    bool copied = true;
    // Addresses in the instance's memory are taken right before each use: a
    // call may grow the memory, and a grown memory may have moved.
    const bool ok = guarded([&] {
        auto setOption = [&](u32 which, u8 value) {
            u8 *option = p->span(p->option, 1);
            if (!option) {
                copied = false;
                return;
            }
            *option = value;
            GV(key_encoder_setopt, p, p->encoder, which, p->option);
        };
        // The options are set again for each key, so that they follow mode changes and reach the
        // new encoder after a renewal or recovery.
        setOption(0, m.applicationCursorKeys ? 1 : 0);
        setOption(1, m.applicationKeypad ? 1 : 0);
        setOption(3, 1);  // Alt sends the ESC prefix
        setOption(4, m_modifyOtherKeys ? 1 : 0);
        setOption(5, m_kittyFlags);
        const u32 slot = GV(wasm_alloc_opaque, p);
        if (GV(key_event_new, p, 0, slot) != 0) {
            GV(wasm_free_opaque, p, slot);
            return;
        }
        const u8 *slotAt = p->span(slot, 4);
        if (!slotAt) {
            copied = false;
            return;
        }
        u32 ev;
        std::memcpy(&ev, slotAt, 4);
        GV(wasm_free_opaque, p, slot);
        GV(key_event_set_action, p, ev, u32(event.action));
        GV(key_event_set_key, p, ev, u32(event.key));
        GV(key_event_set_mods, p, ev, u32(event.mods));
        GV(key_event_set_consumed_mods, p, ev, 0);
        GV(key_event_set_composing, p, ev, 0);
        GV(key_event_set_unshifted_codepoint, p, ev, u32(event.unshifted));
        if (!utf8.isEmpty()) {
            u8 *text = p->span(p->text, size_t(utf8.size()));
            if (text) {
                std::memcpy(text, utf8.constData(), size_t(utf8.size()));
                GV(key_event_set_utf8, p, ev, p->text, u32(utf8.size()));
            } else {
                copied = false;
            }
        }
        // The encoder gets room for 128 bytes and reports in keyLength how many it used. A longer
        // length is rejected below, before the buffer is read.
        result = GV(key_encoder_encode, p, p->encoder, ev, p->keyOut, 128, p->keyLength);
        if (const u8 *lengthAt = p->span(p->keyLength, 4))
            std::memcpy(&length, lengthAt, 4);
        else
            copied = false;
        GV(key_event_free, p, ev);
    });
    if (!ok || !copied) {
        recover();
        return {};
    }
    if (result != 0 || length == 0 || length > 128)
        return {};
    const u8 *bytes = p->span(p->keyOut, length);
    if (!bytes) {
        recover();
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(bytes), int(length));
}

// Kept in this object rather than in the instance, so both settings outlast a renewal and a
// recovery.
void GhosttyCore::setKittyKeyboardFlags(uint8_t flags) { m_kittyFlags = flags; }
void GhosttyCore::setModifyOtherKeys(bool on) { m_modifyOtherKeys = on; }

// Ends the open link at the cursor and, for a non-empty uri, begins a new one there. The position
// is wherever the cursor stands now, so the output before the link must already have been fed.
void GhosttyCore::setOpenLink(const QString &uri)
{
    if (!m_instance)
        return;
    Instance *p = m_instance.get();
    u32 cx = 0, cy = 0, history = 0;
    if (!guarded([&] {
            GV(render_state_update, p, p->terminal);
            cx = GV(render_state_get_cursor_x, p, p->terminal);
            cy = GV(render_state_get_cursor_y, p, p->terminal);
            history = GV(terminal_get_scrollback_length, p, p->terminal);
        })) {
        recover();
        return;
    }
    const long long at = static_cast<long long>(history) + static_cast<long long>(cy);
    if (!p->links.empty() && p->links.back().endLine < 0) {
        p->links.back().endLine = at;
        p->links.back().endColumn = int(cx);
    }
    if (uri.isEmpty())
        return;
    uint16_t key = 0;
    // A target seen before keeps its key, so spans of the same link share one.
    for (auto it = p->linkTargets.constBegin(); it != p->linkTargets.constEnd(); ++it)
        if (it.value() == uri)
            key = it.key();
    if (!key) {
        key = p->nextLinkKey++;
        // After 65535 the counter wraps to 0, which means no link, and so is moved on to 1.
        if (p->nextLinkKey == 0)
            p->nextLinkKey = 1;
        p->linkTargets.insert(key, uri);
    }
    p->links.push_back({at, int(cx), -1, 0, key});
    while (p->links.size() > 512) {
        // Only the newest 512 spans are kept. Spans can share a key, so a target goes only when
        // none of those left uses it.
        const uint16_t dropped = p->links.front().key;
        p->links.pop_front();
        if (std::none_of(p->links.begin(), p->links.end(), [dropped](const LinkSpan &s) { return s.key == dropped; }))
            p->linkTargets.remove(dropped);
    }
}

// --- Renewing the instance ---

namespace {

// Adds the SGR parameters of one colour. Palette 3 gives 33 as foreground and 43 as background,
// the bright entry 9 gives 91 or 101, and RGB 0x102030 as foreground gives 38;2;16;32;48.
void appendColour(QByteArray &out, TerminalColor colour, bool foreground)
{
    switch (colour.kind()) {
    case TerminalColor::defaultForeground:
    case TerminalColor::defaultBackground:
        out += foreground ? "39" : "49";
        break;
    case TerminalColor::palette: {
        const int i = colour.index();
        if (i < 16)
            out += QByteArray::number(i < 8 ? (foreground ? 30 : 40) + i : (foreground ? 90 : 100) + i - 8);
        else
            out += (foreground ? "38;5;" : "48;5;") + QByteArray::number(i);
        break;
    }
    case TerminalColor::rgb:
        out += foreground ? "38;2;" : "48;2;";
        out += QByteArray::number((colour.rgbValue() >> 16) & 0xFF) + ';' + QByteArray::number((colour.rgbValue() >> 8) & 0xFF)
            + ';' + QByteArray::number(colour.rgbValue() & 0xFF);
        break;
    }
}

void appendStyle(QByteArray &out, const TerminalCell &cell)
{
    // Starts from a reset, so the result does not depend on the pen before it. Bold in palette
    // colour 1 on the default background becomes ESC [0;1;31;49m.
    out += "\x1b[0";
    static const struct { uint8_t flag; const char *sgr; } attrs[] = {
        {TerminalCellFlag::bold, ";1"}, {TerminalCellFlag::faint, ";2"}, {TerminalCellFlag::italic, ";3"},
        {TerminalCellFlag::underline, ";4"}, {TerminalCellFlag::blink, ";5"}, {TerminalCellFlag::inverse, ";7"},
        {TerminalCellFlag::invisible, ";8"}, {TerminalCellFlag::strikethrough, ";9"}};
    for (const auto &a : attrs)
        if (cell.flags & a.flag)
            out += a.sgr;
    out += ';';
    appendColour(out, cell.foreground, true);
    out += ';';
    appendColour(out, cell.background, false);
    out += 'm';
}

bool sameStyle(const TerminalCell &a, const TerminalCell &b)
{
    // Compares only what appendStyle() writes; link and width play no part.
    return a.foreground == b.foreground && a.background == b.background && a.flags == b.flags;
}

// A row as output. A row that wraps into the next is written to its last
// cell, so that the fresh instance wraps it at the same place; otherwise
// trailing blanks in the default background are left out.
void appendRow(QByteArray &out, const TerminalRow &row, TerminalCell &style)
{
    int end = int(row.cells.size());
    while (!row.wrapped && end > 0) {
        const TerminalCell &c = row.cells[size_t(end - 1)];
        // An empty cell still shows if it is inverse or has a background of its own, so trimming
        // stops there.
        if (c.codepoint != 0 || c.background != TerminalColor::background() || c.flags & TerminalCellFlag::inverse)
            break;
        --end;
    }
    for (int x = 0; x < end; ++x) {
        const TerminalCell &c = row.cells[size_t(x)];
        // The second half of a wide character, whose first half has already filled both cells.
        if (c.width == 0)
            continue;
        // style is the pen the output has left behind. It is passed on from row to row, so a
        // sequence is written only where the look changes.
        if (!sameStyle(c, style)) {
            appendStyle(out, c);
            style = c;
        }
        if (auto it = row.clusters.constFind(x); it != row.clusters.constEnd())
            out += it->toUtf8();
        else if (c.codepoint == 0)
            out += ' ';
        else
            out += QString::fromUcs4(&c.codepoint, 1).toUtf8();
    }
}

// The line break after a row that does not wrap; a coloured background would
// colour the fresh line.
void appendBreak(QByteArray &out, TerminalCell &style)
{
    if (style.background != TerminalColor::background()) {
        out += "\x1b[49m";
        style.background = TerminalColor::background();
    }
    out += "\r\n";
}

// Rows and columns count from 0 here but from 1 in the sequence: moveTo(0, 0) is ESC [1;1H.
QByteArray moveTo(int row, int column)
{
    return "\x1b[" + QByteArray::number(row + 1) + ';' + QByteArray::number(column + 1) + 'H';
}

// The modes a renewal carries, with their values in a fresh instance.
struct CarriedMode {
    int mode;
    bool ansi;
    bool byDefault;
};
// The alternate screen is not in this table, because capture() replays it together with its
// content.
constexpr CarriedMode carriedModes[] = {
    {1, false, false}, {5, false, false}, {6, false, false}, {7, false, true}, {25, false, true},
    {66, false, false}, {1000, false, false}, {1002, false, false}, {1003, false, false},
    {1004, false, false}, {1006, false, false}, {2004, false, false}, {4, true, false}, {20, true, false}};
constexpr int carriedModeCount = int(std::size(carriedModes));

} // namespace

// Finds the pen and the scroll region by trying them out on the old instance,
// which the core offers no query for. Writes over the screen: runs after the
// screen was read.
bool GhosttyCore::probeState(Instance *p, TerminalCell &pen, int &top, int &bottom)
{
    top = 0;
    bottom = m_rows - 1;
    // With origin mode off, home is the top left cell of the screen and not of the scroll region.
    // Erasing that one cell leaves the pen's look in it, to be read back below. capture() has read
    // the modes by then, so changing one does no harm.
    if (!writeAll(p, QByteArrayLiteral("\x1b[?6l\x1b[HX")))
        return false;
    const u8 *base = fetchViewport(p);
    if (!base)
        return false;
    TerminalRow first;
    decodeCells(base, 1, first);
    pen = first.cells[0];
    // Number every row, scroll the region up by one, and see which rows moved.
    QByteArray marks;
    // With a region of rows 5 to 10, the scroll leaves 6~ to 10~ in rows 5 to 9 and row 10 blank.
    // These are the rows that no longer match their number, so the region is 5 to 10.
    for (int r = 0; r < m_rows; ++r)
        marks += moveTo(r, 0) + "\x1b[2K" + QByteArray::number(r) + '~';
    marks += "\x1b[S";
    std::vector<TerminalRow> after;
    if (!writeAll(p, marks) || !readScreen(p, after))
        return false;
    int moved = -1, lastMoved = -1;
    for (int r = 0; r < m_rows; ++r) {
        if (after[size_t(r)].text() == QString::number(r) + QLatin1Char('~'))
            continue;
        if (moved < 0)
            moved = r;
        lastMoved = r;
    }
    // Without at least two moved rows there is no region to see, and the whole screen set above
    // stands.
    if (moved >= 0 && lastMoved > moved) {
        top = moved;
        bottom = lastMoved;
    }
    return true;
}

bool GhosttyCore::capture(Carried &c)
{
    // Reading the old instance alters it: the probes write over a screen, and the alternate one is
    // left for good. So the instance must be replaced afterwards, whether this succeeds or not.
    Instance *p = m_instance.get();
    u32 on[carriedModeCount] = {};
    u32 alt = 0, cx = 0, cy = 0;
    // Modes and cursor are read first, before the probes and the screen switch change them.
    const bool ok = guarded([&] {
        for (int i = 0; i < carriedModeCount; ++i)
            on[i] = GV(terminal_get_mode, p, p->terminal, u32(carriedModes[i].mode), carriedModes[i].ansi ? 1u : 0u);
        alt = GV(terminal_is_alternate_screen, p, p->terminal);
        GV(render_state_update, p, p->terminal);
        cx = GV(render_state_get_cursor_x, p, p->terminal);
        cy = GV(render_state_get_cursor_y, p, p->terminal);
    });
    if (!ok)
        return false;
    TerminalCursor cursor{int(cx), int(cy)};
    TerminalCell pen;
    int top = 0, bottom = m_rows - 1;
    std::vector<TerminalRow> altRows;
    if (alt) {
        // The alternate screen, then the probes on it; then back to the
        // primary screen, which the core shows no other way.
        if (!readScreen(p, altRows) || !probeState(p, pen, top, bottom) || !writeAll(p, QByteArrayLiteral("\x1b[?1049l")))
            return false;
        // Leaving the alternate screen has put the cursor back where the primary screen had it.
        // That place is needed for the replay.
        if (!guarded([&] {
                GV(render_state_update, p, p->terminal);
                cx = GV(render_state_get_cursor_x, p, p->terminal);
                cy = GV(render_state_get_cursor_y, p, p->terminal);
            }))
            return false;
    }
    const TerminalCursor primaryCursor{int(cx), int(cy)};

    u32 history = 0;
    if (!guarded([&] {
            history = GV(terminal_get_scrollback_length, p, p->terminal);
            // Once is enough for the whole history, which is read below with update false.
            GV(render_state_update, p, p->terminal);
        }))
        return false;
    c.history = c.plainHistory = QByteArrayLiteral("\x1b[0m");
    c.historyStyled = false;
    TerminalCell styled, plain;
    TerminalRow row;
    std::unordered_set<uint64_t> styles;
    bool keepStyles = true;
    for (int i = 0; i < int(history); ++i) {
        row.cells.assign(size_t(m_columns), TerminalCell{});
        row.clusters.clear();
        row.wrapped = false;
        if (!readHistory(p, i, int(history), row, false))
            return false;
        if (keepStyles) {
            // Packs colours and flags into one number. Two styles that happen to share a number
            // only make the count smaller.
            for (const TerminalCell &cell : row.cells)
                styles.insert((uint64_t(cell.foreground.raw) << 32) ^ (uint64_t(cell.background.raw) << 8) ^ cell.flags);
            // Very many distinct styles make the core slow and big, which is
            // what the renewal escapes: such history keeps its text only.
            if (styles.size() > maxCarriedStyles) {
                keepStyles = false;
                // renew() takes an empty styled history as the sign to use the plain one.
                c.history.clear();
            } else {
                appendRow(c.history, row, styled);
                // A wrapping row gets no break: the next row's text flows on and makes the fresh
                // terminal wrap by itself.
                if (!row.wrapped)
                    appendBreak(c.history, styled);
                c.historyStyled = c.historyStyled || styles.size() > 1;
            }
        }
        // Strips the row in place, which is why the styled copy has to be written first.
        for (TerminalCell &cell : row.cells) {
            cell.foreground = TerminalColor::foreground();
            cell.background = TerminalColor::background();
            cell.flags = 0;
        }
        appendRow(c.plainHistory, row, plain);
        if (!row.wrapped)
            appendBreak(c.plainHistory, plain);
    }

    std::vector<TerminalRow> primaryRows;
    if (!readScreen(p, primaryRows))
        return false;
    c.screens = QByteArrayLiteral("\x1b[0m");
    TerminalCell style;
    for (int y = 0; y < m_rows; ++y) {
        appendRow(c.screens, primaryRows[size_t(y)], style);
        // All rows are written, blank ones as bare breaks, so that the history before them moves
        // up off the screen. A break after the last row would scroll the screen one line too far.
        if (y + 1 < m_rows && !primaryRows[size_t(y)].wrapped)
            appendBreak(c.screens, style);
    }
    if (alt) {
        // Switching to the alternate screen saves the cursor. Placing it first means that the
        // program's later return to the primary screen finds it where it was.
        c.screens += "\x1b[0m" + moveTo(primaryCursor.row, primaryCursor.column) + "\x1b[?1049h";
        style = TerminalCell{};
        for (int y = 0; y < m_rows; ++y) {
            // Each row is placed by itself, except after a wrapped one, where the text must run on
            // for the fresh terminal to mark the wrap.
            if (y == 0 || !altRows[size_t(y - 1)].wrapped)
                c.screens += moveTo(y, 0);
            appendRow(c.screens, altRows[size_t(y)], style);
        }
    } else {
        cursor = primaryCursor;
        // Only now may the probe write over the primary screen, as its rows and the history have
        // been read.
        if (!probeState(p, pen, top, bottom))
            return false;
    }

    c.state = QByteArrayLiteral("\x1b[0m");
    // Setting a region homes the cursor, so it comes before the cursor is placed.
    if (top > 0 || bottom < m_rows - 1)
        c.state += "\x1b[" + QByteArray::number(top + 1) + ';' + QByteArray::number(bottom + 1) + 'r';
    bool origin = false;
    // These modes are replayed after the screens, which are thus written with a fresh terminal's
    // settings. Insert mode on or autowrap off would garble them.
    for (int i = 0; i < carriedModeCount; ++i) {
        const CarriedMode &m = carriedModes[i];
        const bool value = on[i] != 0;
        if (m.mode == 6 && !m.ansi) {
            origin = value;
            continue;
        }
        if (value == m.byDefault)
            continue;
        if (m.mode == 66 && !m.ansi)
            c.state += value ? "\x1b=" : "\x1b>";
        else
            c.state += QByteArray("\x1b[") + (m.ansi ? "" : "?") + QByteArray::number(m.mode) + (value ? 'h' : 'l');
    }
    // Switching origin mode also homes the cursor, and from then on rows count from the region's
    // top. With the top at 5, a cursor in row 8 is placed with row 3.
    if (origin)
        c.state += "\x1b[?6h";
    c.state += moveTo(origin ? cursor.row - top : cursor.row, cursor.column);
    appendStyle(c.state, pen);
    return true;
}

void GhosttyCore::renew()
{
    Carried carried;
    const bool captured = capture(carried);
    // Taken out before the instance is replaced; after a failed capture they are dropped along
    // with the content they belong to.
    auto links = std::move(m_instance->links);
    auto targets = std::move(m_instance->linkTargets);
    const uint16_t nextKey = m_instance->nextLinkKey;
    if (!captured) {
        recover();
        return;
    }
    const bool styledHistory = carried.historyStyled && !carried.history.isEmpty();
    std::unique_ptr<Instance> fresh;
    size_t carriedBytes = 0;
    // Attempt 0 replays the styled history and attempt 1 the plain one. Without styles worth
    // carrying it starts at 1. A failed write ends the loop with no second try.
    for (int attempt = styledHistory ? 0 : 1; attempt < 2; ++attempt) {
        fresh = makeInstance(m_columns, m_rows);
        if (!fresh)
            break;
        Instance *p = fresh.get();
        const QByteArray &history = attempt == 0 ? carried.history : carried.plainHistory;
        carriedBytes = size_t(history.size() + carried.screens.size());
        // The order matters: history, then the screens that push it up, then the state, which
        // would disturb both.
        if (!writeAll(p, history) || !writeAll(p, carried.screens)
            || !writeAll(p, carried.state)) {
            fresh.reset();
            break;
        }
        // History in so many styles that they alone fill most of the fresh
        // instance would only renew again: it keeps its text then.
        if (attempt == 0 && styledHistory && size_t(p->vm.w2c_memory.size) > p->bound * 3 / 4)
            continue;
        break;
    }
    if (!fresh) {
        recover();
        return;
    }
    // The old instance lives until here, so both occupy memory during the replay.
    m_instance = std::move(fresh);
    m_instance->links = std::move(links);
    m_instance->linkTargets = std::move(targets);
    // Carries on the numbering, so that the next new link does not take a key the carried spans
    // use.
    m_instance->nextLinkKey = nextKey;
    ++m_renewals;
    m_lastOffset = -1;
    // The carried content itself may need much memory, and re-reading it
    // costs: renew again only past more memory and after more output.
    m_bound = std::max(m_instance->bound, memoryUsage() + memoryUsage() / 2);
    m_fedSinceRenewal = 0;
    // At least 1 MiB of output must pass before a slow write renews again; with 3 MiB carried it
    // is 6 MiB.
    m_renewalSpacing = std::max<size_t>(1u << 20, 2 * carriedBytes);
}

} // namespace lindric
