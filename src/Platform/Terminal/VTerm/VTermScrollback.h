#pragma once

#include <vterm.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace lindric {

// The lines that scrolled off the top of a libvterm screen, oldest first.
//
// libvterm hands a line over (push) when it leaves the screen and asks for
// one back (pop) when the screen grows taller. Lines are stored compactly:
// trailing blank cells are dropped, combining characters live beside the
// cells, and colours stay as libvterm gave them (indexed or direct), so a new
// palette recolours history as well as the screen.
class VTermScrollback {
public:
    // One stored cell: the first code point, the colours and the attributes.
    struct Cell {
        uint32_t ch = 0;     // 0 for an empty cell, 0xFFFFFFFF right of a wide character
        VTermColor fg{};
        VTermColor bg{};
        uint16_t attrs = 0;  // packed VTermScreenCellAttrs, see packAttrs()
        uint8_t width = 1;
        uint8_t extra = 0;   // index + 1 into Line::clusters, 0 when the cell has one code point
    };
    struct Line {
        std::vector<Cell> cells;
        // Code points after the first for cells with combining characters.
        std::vector<std::vector<uint32_t>> clusters;
        // Hyperlink keys of the cells (empty when the line has none).
        std::vector<uint16_t> links;
        // Width of the screen the line was pushed from.
        int columns = 0;
    };

    explicit VTermScrollback(int limit = 10000);

    int limit() const { return m_limit; }
    // A smaller limit drops the oldest lines at once.
    void setLimit(int lines);

    int size() const { return static_cast<int>(m_lines.size()); }
    bool empty() const { return m_lines.empty(); }
    // Line 0 is the oldest.
    const Line &line(int index) const { return m_lines[static_cast<size_t>(index)]; }
    void clear();

    // libvterm's push: the line leaving the top of the screen.
    void push(int cols, const VTermScreenCell *cells, const uint16_t *links = nullptr);
    // libvterm's pop: fills cols cells with the newest line and removes it;
    // false when there is none.
    // `links`, when given, receives the line's hyperlink keys (0 for none).
    bool pop(int cols, VTermScreenCell *cells, std::vector<uint16_t> *links = nullptr);

    // Lines pushed less lines popped since the last call (negative when the
    // screen took more back than it gave); the view uses it to keep a
    // scrolled-back position still.
    int takePushed();
    // Number of lines dropped from the front because of the limit since the last call.
    int takeDropped();

    // Expands one stored cell into libvterm's cell form.
    static void expand(const Line &line, const Cell &cell, VTermScreenCell &out);

    static uint16_t packAttrs(const VTermScreenCellAttrs &a);
    static VTermScreenCellAttrs unpackAttrs(uint16_t bits);

    // The colours of blank cells given back by pop() (libvterm's defaults).
    void setBlankColors(const VTermColor &fg, const VTermColor &bg) { m_blankFg = fg; m_blankBg = bg; }

    // Bytes held, roughly (for memory checks).
    size_t approximateBytes() const { return m_bytes; }

private:
    static size_t bytesOf(const Line &line);

    std::deque<Line> m_lines;
    int m_limit;
    int m_pushed = 0;
    int m_dropped = 0;
    size_t m_bytes = 0;
    VTermColor m_blankFg{};
    VTermColor m_blankBg{};
};

} // namespace lindric
