#include "Platform/Terminal/Ghostty/GhosttyCore.h"

extern "C" {
#include "ghostty_vt.h"
#include "wasm-rt-impl.h"
}

#include <QSet>
#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <unordered_set>

namespace lindric {

namespace {

// The core is configured with marker colours so that cells in default and
// palette colours can be told apart from direct RGB and recoloured by the view.
constexpr uint32_t markerBase = 0x0B0C00;  // palette i: markerBase + i
constexpr uint32_t markerForeground = markerBase + 0x10;
constexpr uint32_t markerBackground = markerBase + 0x11;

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

constexpr u32 inputChunk = 65536;

void initRuntime()
{
    static std::once_flag once;
    std::call_once(once, [] {
        wasm_rt_init();
        Z_ghostty_vt_init_module();
    });
}

// Runs calls into the instance with a trap target set. A trap long-jumps back
// here; `work` must hold no objects with destructors.
template <typename F>
bool guarded(F &&work)
{
    if (wasm_rt_impl_try() != 0)
        return false;
    work();
    return true;
}

struct LinkSpan {
    long long startLine;
    int startColumn;
    long long endLine;  // -1 while open
    int endColumn;
    uint16_t key;
};

} // namespace

struct GhosttyCore::Instance {
    Z_ghostty_vt_instance_t vm{};
    bool live = false;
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
    std::deque<LinkSpan> links;
    QHash<uint16_t, QString> linkTargets;
    uint16_t nextLinkKey = 1;

    u8 *mem() { return vm.w2c_memory.data; }

    ~Instance()
    {
        if (live)
            Z_ghostty_vt_free(&vm);
    }
};

#define GV(fn, inst, ...) Z_ghostty_vtZ_ghostty_##fn(&(inst)->vm, ##__VA_ARGS__)

std::unique_ptr<GhosttyCore::Instance> GhosttyCore::makeInstance(int columns, int rows)
{
    initRuntime();
    auto inst = std::make_unique<Instance>();
    Instance *p = inst.get();
    bool ok = guarded([&] {
        Z_ghostty_vt_instantiate(&p->vm, nullptr);
        p->live = true;
        const u32 config = GV(wasm_alloc_u8_array, p, 80);
        u32 values[20];
        values[0] = u32(m_options.scrollbackBytes);
        values[1] = markerForeground;
        values[2] = markerBackground;
        values[3] = markerForeground;
        for (u32 i = 0; i < 16; ++i)
            values[4 + i] = markerBase + i;
        std::memcpy(p->mem() + config, values, sizeof values);
        p->terminal = GV(terminal_new_with_config, p, u32(columns), u32(rows), config);
        GV(wasm_free_u8_array, p, config, 80);
        const u32 slot = GV(wasm_alloc_opaque, p);
        if (GV(key_encoder_new, p, 0, slot) == 0)
            std::memcpy(&p->encoder, p->mem() + slot, 4);
        GV(wasm_free_opaque, p, slot);
        p->input = GV(wasm_alloc_u8_array, p, inputChunk);
        p->grapheme = GV(wasm_alloc_u8_array, p, 64);
        p->keyOut = GV(wasm_alloc_u8_array, p, 128);
        p->keyLength = GV(wasm_alloc_usize, p);
        p->option = GV(wasm_alloc_u8, p);
        p->text = GV(wasm_alloc_u8_array, p, 64);
    });
    if (!ok || p->terminal == 0)
        return nullptr;
    return inst;
}

GhosttyCore::GhosttyCore(int columns, int rows, GhosttyCoreOptions options)
    : m_options(options), m_columns(std::max(1, columns)), m_rows(std::max(1, rows)), m_bound(options.memoryBound)
{
    m_instance = makeInstance(m_columns, m_rows);
}

GhosttyCore::~GhosttyCore() = default;

int GhosttyCore::renewals() const { return m_renewals; }
int GhosttyCore::resets() const { return m_resets; }

size_t GhosttyCore::memoryUsage() const
{
    return m_instance ? size_t(m_instance->vm.w2c_memory.size) : 0;
}

void GhosttyCore::recover()
{
    ++m_resets;
    m_instance.reset();
    m_instance = makeInstance(m_columns, m_rows);
    m_lastOffset = -1;
    setKittyKeyboardFlags(m_kittyFlags);
    setModifyOtherKeys(m_modifyOtherKeys);
    // Say so on the fresh screen, so that the missing output is explained.
    if (Instance *p = m_instance.get()) {
        static const char notice[] = "\x1b[0;2m[The terminal was reset after an internal error.]\x1b[0m\r\n";
        const u32 n = u32(sizeof notice - 1);
        std::memcpy(p->mem() + p->input, notice, n);
        if (!guarded([&] { GV(terminal_write, p, p->terminal, p->input, n); }))
            m_instance.reset();
    }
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

bool GhosttyCore::feed(const char *data, size_t size)
{
    if (!m_instance)
        m_instance = makeInstance(m_columns, m_rows);
    if (!m_instance)
        return false;
    while (size > 0) {
        Instance *p = m_instance.get();
        const u32 n = u32(std::min<size_t>(size, inputChunk));
        std::memcpy(p->mem() + p->input, data, n);
        const auto started = std::chrono::steady_clock::now();
        if (!guarded([&] { GV(terminal_write, p, p->terminal, p->input, n); })) {
            recover();
            return false;
        }
        data += n;
        size -= n;
        if (std::chrono::steady_clock::now() - started > m_options.slowWrite)
            renew(true);
        else if (memoryUsage() > m_bound)
            renew(false);
    }
    return true;
}

void GhosttyCore::resize(int columns, int rows)
{
    m_columns = std::max(1, columns);
    m_rows = std::max(1, rows);
    if (!m_instance)
        return;
    Instance *p = m_instance.get();
    if (!guarded([&] { GV(terminal_resize, p, p->terminal, u32(m_columns), u32(m_rows)); }))
        recover();
    m_lastOffset = -1;
}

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
    u32 ck = 0, kp = 0, bp = 0, fr = 0, alt = 0, cv = 1, m1000 = 0, m1002 = 0, m1003 = 0, sgr = 0;
    const bool ok = guarded([&] {
        const u32 t = p->terminal;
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
    m.mouse = m1003 ? TerminalModes::Mouse::motion : m1002 ? TerminalModes::Mouse::drag
        : m1000 ? TerminalModes::Mouse::click : TerminalModes::Mouse::off;
    m.mouseSgr = sgr;
    return m;
}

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

template <typename I>
bool ensureViewport(I *p, u32 cells)
{
    if (p->viewportBytes >= cells * 16)
        return true;
    return guarded([&] {
        if (p->viewport)
            GV(wasm_free_u8_array, p, p->viewport, p->viewportBytes);
        p->viewportBytes = cells * 16;
        p->viewport = GV(wasm_alloc_u8_array, p, p->viewportBytes);
    });
}

void decodeCells(const u8 *base, int count, TerminalRow &row)
{
    row.cells.resize(size_t(count));
    row.clusters.clear();
    for (int x = 0; x < count; ++x) {
        const u8 *c = base + size_t(x) * 16;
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

} // namespace

void GhosttyCore::snapshot(TerminalSnapshot &out, int scrollOffset, bool full)
{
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
    if (reshape || offset != m_lastOffset)
        full = true;
    m_lastOffset = offset;
    Instance *p = m_instance.get();
    if (!p)
        return;

    const u32 cells = u32(cols * rows);
    if (!ensureViewport(p, cells)) {
        recover();
        return;
    }
    u32 cx = 0, cy = 0, cvis = 1, dirtyState = 0;
    std::vector<uint8_t> rowDirty(size_t(rows), 0);
    std::vector<uint8_t> rowWrapped(size_t(rows), 0);
    const bool ok = guarded([&] {
        const u32 t = p->terminal;
        dirtyState = GV(render_state_update, p, t);
        for (int y = 0; y < rows; ++y) {
            rowDirty[size_t(y)] = dirtyState == 2 ? 1 : uint8_t(GV(render_state_is_row_dirty, p, t, u32(y)) != 0);
            rowWrapped[size_t(y)] = uint8_t(GV(terminal_is_row_wrapped, p, t, u32(y)) != 0);
        }
        GV(render_state_get_viewport, p, t, p->viewport, cells);
        cx = GV(render_state_get_cursor_x, p, t);
        cy = GV(render_state_get_cursor_y, p, t);
        cvis = GV(render_state_get_cursor_visible, p, t);
        GV(render_state_mark_clean, p, t);
    });
    if (!ok) {
        recover();
        return;
    }
    out.cursor = {int(cx), int(cy), cvis != 0 && out.modes.cursorVisible};

    // Rows above the screen come from history when scrolled up.
    for (int y = 0; y < rows; ++y) {
        const int screenRow = y - offset;
        if (screenRow < 0) {
            if (!full)
                continue;
            line(history + screenRow, out.lines[size_t(y)]);
            out.dirty[size_t(y)] = 1;
            continue;
        }
        if (!full && !rowDirty[size_t(screenRow)])
            continue;
        TerminalRow &row = out.lines[size_t(y)];
        decodeCells(p->mem() + p->viewport + size_t(screenRow) * size_t(cols) * 16, cols, row);
        row.wrapped = rowWrapped[size_t(screenRow)];
        for (int x = 0; x < cols; ++x) {
            if (p->mem()[p->viewport + (size_t(screenRow) * size_t(cols) + size_t(x)) * 16 + 14] == 0)
                continue;
            int n = -1;
            if (!guarded([&] { n = int(GV(render_state_get_grapheme, p, p->terminal, u32(screenRow), u32(x), p->grapheme, 16)); }))
                break;
            if (n > 1) {
                char32_t cps[16];
                std::memcpy(cps, p->mem() + p->grapheme, size_t(n) * 4);
                row.clusters.insert(x, QString::fromUcs4(cps, n));
            }
        }
        // Link keys: map the core's "has a link" flag to the OSC 8 target.
        const long long absolute = history + screenRow;
        for (int x = 0; x < cols; ++x) {
            TerminalCell &cell = row.cells[size_t(x)];
            if (!cell.link)
                continue;
            cell.link = 0;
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

void GhosttyCore::line(int index, TerminalRow &out)
{
    out.cells.assign(size_t(m_columns), TerminalCell{});
    out.clusters.clear();
    out.wrapped = false;
    if (!m_instance || index < 0)
        return;
    Instance *p = m_instance.get();
    const int history = scrollbackLines();
    const int cols = m_columns;
    if (index >= history) {
        const int screenRow = index - history;
        if (screenRow >= m_rows)
            return;
        const u32 cells = u32(cols * m_rows);
        if (!ensureViewport(p, cells))
            return;
        u32 wrapped = 0;
        if (!guarded([&] {
                GV(render_state_update, p, p->terminal);
                GV(render_state_get_viewport, p, p->terminal, p->viewport, cells);
                wrapped = GV(terminal_is_row_wrapped, p, p->terminal, u32(screenRow));
            }))
            return;
        decodeCells(p->mem() + p->viewport + size_t(screenRow) * size_t(cols) * 16, cols, out);
        out.wrapped = wrapped;
        for (int x = 0; x < cols; ++x) {
            if (p->mem()[p->viewport + (size_t(screenRow) * size_t(cols) + size_t(x)) * 16 + 14] == 0)
                continue;
            int n = -1;
            guarded([&] { n = int(GV(render_state_get_grapheme, p, p->terminal, u32(screenRow), u32(x), p->grapheme, 16)); });
            if (n > 1) {
                char32_t cps[16];
                std::memcpy(cps, p->mem() + p->grapheme, size_t(n) * 4);
                out.clusters.insert(x, QString::fromUcs4(cps, n));
            }
        }
        return;
    }
    if (p->lineBytes < u32(cols) * 16) {
        if (!guarded([&] {
                if (p->lineBuffer)
                    GV(wasm_free_u8_array, p, p->lineBuffer, p->lineBytes);
                p->lineBytes = u32(cols) * 16;
                p->lineBuffer = GV(wasm_alloc_u8_array, p, p->lineBytes);
            }))
            return;
    }
    int n = -1;
    if (!guarded([&] {
            GV(render_state_update, p, p->terminal);
            n = int(GV(terminal_get_scrollback_line, p, p->terminal, u32(index), p->lineBuffer, u32(cols)));
        })
        || n < 0)
        return;
    decodeCells(p->mem() + p->lineBuffer, std::min(n, cols), out);
    out.cells.resize(size_t(cols));
    for (int x = 0; x < std::min(n, cols); ++x) {
        if (p->mem()[p->lineBuffer + size_t(x) * 16 + 14] == 0)
            continue;
        int g = -1;
        guarded([&] { g = int(GV(terminal_get_scrollback_grapheme, p, p->terminal, u32(index), u32(x), p->grapheme, 16)); });
        if (g > 1) {
            char32_t cps[16];
            std::memcpy(cps, p->mem() + p->grapheme, size_t(g) * 4);
            out.clusters.insert(x, QString::fromUcs4(cps, g));
        }
    }
    // The core reports wrapping for screen rows only, and link targets are
    // known for the screen only.
    out.wrapped = false;
    for (TerminalCell &cell : out.cells)
        cell.link = 0;
}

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
    for (int guard = 0; guard < 64; ++guard) {
        int n = 0;
        if (!guarded([&] { n = int(GV(terminal_read_response, p, p->terminal, buffer, 256)); }) || n <= 0)
            break;
        out.append(reinterpret_cast<const char *>(p->mem() + buffer), n);
        if (n < 256)
            break;
    }
    guarded([&] { GV(wasm_free_u8_array, p, buffer, 256); });
    return out;
}

QByteArray GhosttyCore::encodeKey(const TerminalKeyEvent &event)
{
    if (!m_instance || !m_instance->encoder)
        return {};
    Instance *p = m_instance.get();
    const TerminalModes m = modes();
    const QByteArray utf8 = event.text.toUtf8().left(60);
    u32 length = 0;
    u32 result = 1;
    const bool ok = guarded([&] {
        auto setOption = [&](u32 option, u8 value) {
            p->mem()[p->option] = value;
            GV(key_encoder_setopt, p, p->encoder, option, p->option);
        };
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
        u32 ev;
        std::memcpy(&ev, p->mem() + slot, 4);
        GV(wasm_free_opaque, p, slot);
        GV(key_event_set_action, p, ev, u32(event.action));
        GV(key_event_set_key, p, ev, u32(event.key));
        GV(key_event_set_mods, p, ev, u32(event.mods));
        GV(key_event_set_consumed_mods, p, ev, 0);
        GV(key_event_set_composing, p, ev, 0);
        GV(key_event_set_unshifted_codepoint, p, ev, u32(event.unshifted));
        if (!utf8.isEmpty()) {
            std::memcpy(p->mem() + p->text, utf8.constData(), size_t(utf8.size()));
            GV(key_event_set_utf8, p, ev, p->text, u32(utf8.size()));
        }
        result = GV(key_encoder_encode, p, p->encoder, ev, p->keyOut, 128, p->keyLength);
        std::memcpy(&length, p->mem() + p->keyLength, 4);
        GV(key_event_free, p, ev);
    });
    if (!ok) {
        recover();
        return {};
    }
    if (result != 0 || length == 0 || length > 128)
        return {};
    return QByteArray(reinterpret_cast<const char *>(p->mem() + p->keyOut), int(length));
}

void GhosttyCore::setKittyKeyboardFlags(uint8_t flags) { m_kittyFlags = flags; }
void GhosttyCore::setModifyOtherKeys(bool on) { m_modifyOtherKeys = on; }

void GhosttyCore::setOpenLink(const QString &uri)
{
    if (!m_instance)
        return;
    Instance *p = m_instance.get();
    u32 cx = 0, cy = 0;
    if (!guarded([&] {
            GV(render_state_update, p, p->terminal);
            cx = GV(render_state_get_cursor_x, p, p->terminal);
            cy = GV(render_state_get_cursor_y, p, p->terminal);
        }))
        return;
    const long long at = static_cast<long long>(scrollbackLines()) + static_cast<long long>(cy);
    if (!p->links.empty() && p->links.back().endLine < 0) {
        p->links.back().endLine = at;
        p->links.back().endColumn = int(cx);
    }
    if (uri.isEmpty())
        return;
    uint16_t key = 0;
    for (auto it = p->linkTargets.constBegin(); it != p->linkTargets.constEnd(); ++it)
        if (it.value() == uri)
            key = it.key();
    if (!key) {
        key = p->nextLinkKey++;
        if (p->nextLinkKey == 0)
            p->nextLinkKey = 1;
        p->linkTargets.insert(key, uri);
    }
    p->links.push_back({at, int(cx), -1, 0, key});
    while (p->links.size() > 512) {
        const uint16_t dropped = p->links.front().key;
        p->links.pop_front();
        if (std::none_of(p->links.begin(), p->links.end(), [dropped](const LinkSpan &s) { return s.key == dropped; }))
            p->linkTargets.remove(dropped);
    }
}

// --- Renewing the instance ---

namespace {

void appendColour(QByteArray &out, TerminalColor colour, bool foreground)
{
    switch (colour.kind()) {
    case TerminalColor::defaultForeground:
    case TerminalColor::defaultBackground:
        out += foreground ? "39" : "49";
        break;
    case TerminalColor::palette: {
        const int i = colour.index();
        out += QByteArray::number(i < 8 ? (foreground ? 30 : 40) + i : (foreground ? 90 : 100) + i - 8);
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

void appendRow(QByteArray &out, const TerminalRow &row, TerminalCell &style)
{
    int end = int(row.cells.size());
    while (end > 0) {
        const TerminalCell &c = row.cells[size_t(end - 1)];
        if (c.codepoint != 0 || c.background != TerminalColor::background() || c.flags & TerminalCellFlag::inverse)
            break;
        --end;
    }
    for (int x = 0; x < end; ++x) {
        const TerminalCell &c = row.cells[size_t(x)];
        if (c.width == 0)
            continue;
        if (c.foreground != style.foreground || c.background != style.background || c.flags != style.flags) {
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

} // namespace

QByteArray GhosttyCore::reemit(bool plainHistory)
{
    QByteArray out;
    const int history = scrollbackLines();
    const TerminalModes m = modes();
    TerminalCell style;
    TerminalRow row;
    if (!plainHistory) {
        // History in very many styles would grow the fresh instance just the
        // same: keep only its text then. A few hundred styles keep their SGR.
        std::unordered_set<uint64_t> styles;
        for (int i = 0; i < history && !plainHistory; ++i) {
            line(i, row);
            for (const TerminalCell &c : row.cells) {
                styles.insert((uint64_t(c.foreground.raw) << 32) ^ (uint64_t(c.background.raw) << 8) ^ c.flags);
                if (styles.size() > 512) {
                    plainHistory = true;
                    break;
                }
            }
        }
    }
    auto emitLines = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            line(i, row);
            if (plainHistory && i < history) {
                // Only the text of history: its styles are what made the core slow.
                for (TerminalCell &c : row.cells) {
                    c.foreground = TerminalColor::foreground();
                    c.background = TerminalColor::background();
                    c.flags = 0;
                }
            }
            appendRow(out, row, style);
            if (i + 1 < to) {
                if (style.background != TerminalColor::background()) {
                    out += "\x1b[49m";
                    style.background = TerminalColor::background();
                }
                out += "\r\n";
            }
        }
    };
    if (!m.alternateScreen) {
        emitLines(0, history + m_rows);
    } else {
        emitLines(0, history);
        out += "\r\n\x1b[0m\x1b[?1049h\x1b[H";
        style = TerminalCell{};
        emitLines(history, history + m_rows);
    }
    u32 cx = 0, cy = 0;
    Instance *p = m_instance.get();
    guarded([&] {
        GV(render_state_update, p, p->terminal);
        cx = GV(render_state_get_cursor_x, p, p->terminal);
        cy = GV(render_state_get_cursor_y, p, p->terminal);
    });
    out += "\x1b[0m\x1b[" + QByteArray::number(cy + 1) + ';' + QByteArray::number(cx + 1) + 'H';
    auto decset = [&](int mode, bool on) {
        if (on)
            out += "\x1b[?" + QByteArray::number(mode) + 'h';
    };
    decset(1, m.applicationCursorKeys);
    decset(1004, m.focusReports);
    decset(2004, m.bracketedPaste);
    decset(1000, m.mouse == TerminalModes::Mouse::click);
    decset(1002, m.mouse == TerminalModes::Mouse::drag);
    decset(1003, m.mouse == TerminalModes::Mouse::motion);
    decset(1006, m.mouseSgr);
    if (!m.cursorVisible)
        out += "\x1b[?25l";
    if (m.applicationKeypad)
        out += "\x1b=";
    return out;
}

void GhosttyCore::renew(bool plainHistory)
{
    const QByteArray text = reemit(plainHistory);
    auto fresh = makeInstance(m_columns, m_rows);
    if (!fresh)
        return;
    auto links = std::move(m_instance->links);
    auto targets = std::move(m_instance->linkTargets);
    const uint16_t nextKey = m_instance->nextLinkKey;
    m_instance = std::move(fresh);
    m_instance->links = std::move(links);
    m_instance->linkTargets = std::move(targets);
    m_instance->nextLinkKey = nextKey;
    ++m_renewals;
    m_lastOffset = -1;
    const char *data = text.constData();
    size_t size = size_t(text.size());
    Instance *p = m_instance.get();
    while (size > 0) {
        const u32 n = u32(std::min<size_t>(size, inputChunk));
        std::memcpy(p->mem() + p->input, data, n);
        if (!guarded([&] { GV(terminal_write, p, p->terminal, p->input, n); })) {
            recover();
            return;
        }
        data += n;
        size -= n;
    }
    // The re-emitted history itself may need much memory: never renew in a loop.
    m_bound = std::max(m_options.memoryBound, memoryUsage() + memoryUsage() / 2);
}

} // namespace lindric
