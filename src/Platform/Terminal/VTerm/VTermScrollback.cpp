/*
 * Keeps the lines that leave the top of the screen in a deque and gives the newest back on
 * request. push() trims and packs a line, then drops the oldest ones over the limit; pop() unpacks
 * the newest through expand() and pads or cuts it to the current width. Each change to the deque
 * also adjusts the byte total and the pushed or dropped counters, which takePushed() and
 * takeDropped() read and set to zero.
 */
#include "VTermScrollback.h"

#include <algorithm>
#include <utility>

namespace lindric {

namespace {

constexpr uint32_t kWideTail = 0xFFFFFFFFu;

bool isBlank(const VTermScreenCell &c)
{
    // Underline, reverse and strike show even on a space, so such cells must be kept; foreground,
    // bold and italic do not show there and are ignored.
    return (c.chars[0] == 0 || c.chars[0] == ' ') && c.width == 1
        && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.underline && !c.attrs.reverse
        && !c.attrs.strike;
}

} // namespace

VTermScrollback::VTermScrollback(int limit) : m_limit(std::max(0, limit)) {}

void VTermScrollback::setLimit(int lines)
{
    m_limit = std::max(0, lines);
    while (size() > m_limit) {
        m_bytes -= bytesOf(m_lines.front());
        m_lines.pop_front();
        ++m_dropped;
    }
}

void VTermScrollback::clear()
{
    // Cleared lines count as dropped, just like those pushed out by the limit.
    m_dropped += size();
    m_lines.clear();
    m_bytes = 0;
}

size_t VTermScrollback::bytesOf(const Line &line)
{
    // Counts capacity, not size. A stored line must not change, or the amount taken off when it
    // leaves would differ from the amount added in push().
    size_t n = sizeof(Line) + line.cells.capacity() * sizeof(Cell) + line.links.capacity() * sizeof(uint16_t);
    for (const auto &c : line.clusters)
        n += sizeof(c) + c.capacity() * sizeof(uint32_t);
    return n;
}

uint16_t VTermScrollback::packAttrs(const VTermScreenCellAttrs &a)
{
    // Bits from the lowest: bold 0, underline 1-2, italic 3, blink 4, reverse 5, strike 6, font
    // 7-10, dwl 11, dhl 12-13. Bold with font 2 gives 1 + 256 = 257. unpackAttrs() must use the
    // same layout.
    return static_cast<uint16_t>(a.bold | (a.underline << 1) | (a.italic << 3) | (a.blink << 4)
                                 | (a.reverse << 5) | (a.strike << 6) | (a.font << 7)
                                 | (a.dwl << 11) | (a.dhl << 12));
}

VTermScreenCellAttrs VTermScrollback::unpackAttrs(uint16_t b)
{
    VTermScreenCellAttrs a{};
    a.bold = b & 1;
    a.underline = (b >> 1) & 3;
    a.italic = (b >> 3) & 1;
    a.blink = (b >> 4) & 1;
    a.reverse = (b >> 5) & 1;
    a.strike = (b >> 6) & 1;
    a.font = (b >> 7) & 15;
    a.dwl = (b >> 11) & 1;
    a.dhl = (b >> 12) & 3;
    return a;
}

void VTermScrollback::push(int cols, const VTermScreenCell *cells, const uint16_t *links)
{
    if (m_limit == 0 || cols <= 0)
        return;
    int used = cols;
    while (used > 0 && isBlank(cells[used - 1]))
        --used;
    Line line;
    line.columns = cols;
    line.cells.resize(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i) {
        const VTermScreenCell &src = cells[i];
        Cell &dst = line.cells[static_cast<size_t>(i)];
        dst.ch = src.chars[0];
        dst.fg = src.fg;
        dst.bg = src.bg;
        dst.attrs = packAttrs(src.attrs);
        dst.width = static_cast<uint8_t>(std::clamp<int>(src.width, 1, 2));
        // extra is one byte and holds index + 1, so a line has room for 255 clusters; later cells
        // keep only their first code point.
        if (dst.ch != 0 && dst.ch != kWideTail && src.chars[1] != 0
            && line.clusters.size() < 255) {
            std::vector<uint32_t> rest;
            for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && src.chars[k]; ++k)
                rest.push_back(src.chars[k]);
            line.clusters.push_back(std::move(rest));
            dst.extra = static_cast<uint8_t>(line.clusters.size());
        }
    }
    // links ends up either empty or exactly as long as cells.
    if (links && std::any_of(links, links + used, [](uint16_t k) { return k != 0; }))
        line.links.assign(links, links + used);
    // Counted before the move below, which empties the line.
    m_bytes += bytesOf(line);
    m_lines.push_back(std::move(line));
    ++m_pushed;
    while (size() > m_limit) {
        m_bytes -= bytesOf(m_lines.front());
        m_lines.pop_front();
        ++m_dropped;
    }
}

void VTermScrollback::expand(const Line &line, const Cell &cell, VTermScreenCell &out)
{
    std::fill(std::begin(out.chars), std::end(out.chars), 0u);
    out.chars[0] = cell.ch;
    if (cell.extra > 0 && cell.extra <= line.clusters.size()) {
        const auto &rest = line.clusters[cell.extra - 1];
        for (size_t k = 0; k < rest.size() && k + 1 < VTERM_MAX_CHARS_PER_CELL; ++k)
            out.chars[k + 1] = rest[k];
    }
    out.width = static_cast<char>(cell.width);
    out.attrs = unpackAttrs(cell.attrs);
    out.fg = cell.fg;
    out.bg = cell.bg;
}

bool VTermScrollback::pop(int cols, VTermScreenCell *cells, std::vector<uint16_t> *links)
{
    if (m_lines.empty())
        return false;
    Line line = std::move(m_lines.back());
    m_lines.pop_back();
    m_bytes -= bytesOf(line);
    // Goes below zero when more lines are taken back than were pushed since the last takePushed().
    --m_pushed;
    const int stored = static_cast<int>(line.cells.size());
    for (int i = 0; i < cols; ++i) {
        if (i < stored) {
            expand(line, line.cells[static_cast<size_t>(i)], cells[i]);
        } else {
            // A zeroed cell has width 0, so the width of these padding cells is set to 1.
            cells[i] = VTermScreenCell{};
            cells[i].width = 1;
            cells[i].fg = m_blankFg;
            cells[i].bg = m_blankBg;
        }
    }
    if (links) {
        links->assign(static_cast<size_t>(std::max(0, cols)), 0);
        for (int i = 0; i < cols && i < static_cast<int>(line.links.size()); ++i)
            (*links)[static_cast<size_t>(i)] = line.links[static_cast<size_t>(i)];
    }
    // A wide character cut by a narrower screen would leave half a glyph.
    if (cols > 0 && cells[cols - 1].width == 2) {
        // With 80 columns, a width of 2 in cell 79 would need a cell 80, so the character is
        // blanked.
        cells[cols - 1].chars[0] = 0;
        cells[cols - 1].chars[1] = 0;
        cells[cols - 1].width = 1;
    }
    return true;
}

int VTermScrollback::takePushed()
{
    return std::exchange(m_pushed, 0);
}

int VTermScrollback::takeDropped()
{
    return std::exchange(m_dropped, 0);
}

} // namespace lindric
