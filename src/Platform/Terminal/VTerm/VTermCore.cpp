#include "VTermCore.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace lindric {

namespace {

constexpr uint32_t kWideTail = 0xFFFFFFFFu;

// libvterm 0.1 writes past its buffers when a wide character meets a screen
// one column wide: the screen is never narrower than a wide character.
constexpr int kMinColumns = 2;

// The control byte xterm sends for Ctrl with a character, when there is one.
std::optional<char> controlByte(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return static_cast<char>(c - U'a' + 1);
    if (c >= U'@' && c <= U'_')
        return static_cast<char>(c - U'@');
    if (c == U' ' || c == U'2')
        return '\0';
    if (c == U'/')
        return '\x1f';
    if (c == U'?')
        return '\x7f';
    return std::nullopt;
}

} // namespace

VTermRgb vtermExtendedColor(int index)
{
    index = std::clamp(index, 16, 255);
    if (index < 232) {
        const int i = index - 16;
        static constexpr uint8_t steps[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
        return {steps[(i / 36) % 6], steps[(i / 6) % 6], steps[i % 6]};
    }
    const auto v = static_cast<uint8_t>(8 + (index - 232) * 10);
    return {v, v, v};
}

VTermCore::VTermCore(int rows, int cols, int scrollbackLimit)
    : m_rows(std::max(1, rows)), m_cols(std::max(kMinColumns, cols)), m_scrollback(scrollbackLimit)
{
    m_dirty.assign(static_cast<size_t>(m_rows), 1);
    m_vt = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &VTermCore::cbOutput, this);
    m_state = vterm_obtain_state(m_vt);
    m_screen = vterm_obtain_screen(m_vt);

    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.damage = &VTermCore::cbDamage;
        c.moverect = &VTermCore::cbMoveRect;
        c.movecursor = &VTermCore::cbMoveCursor;
        c.settermprop = &VTermCore::cbSetTermProp;
        c.bell = &VTermCore::cbBell;
        c.resize = &VTermCore::cbResize;
        c.sb_pushline = &VTermCore::cbPushLine;
        c.sb_popline = &VTermCore::cbPopLine;
        return c;
    }();
    static const VTermParserCallbacks fallbacks = [] {
        VTermParserCallbacks f{};
        f.osc = &VTermCore::cbOsc;
        f.csi = &VTermCore::cbCsi;
        f.dcs = &VTermCore::cbDcs;
        return f;
    }();
    vterm_screen_set_callbacks(m_screen, &callbacks, this);
    vterm_screen_set_unrecognised_fallbacks(m_screen, &fallbacks, this);
    // Scrolls are merged (libvterm moves the whole screen for each line
    // otherwise); once a hyperlink appears, damage is taken cell by cell so
    // link keys can follow each write, erase and move.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_screen, 1);
    applyColorsToState();
    vterm_screen_reset(m_screen, 1);
}

VTermCore::~VTermCore()
{
    vterm_free(m_vt);
}

// ---- libvterm callbacks ----

int VTermCore::cbDamage(VTermRect rect, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    self->markRows(rect.start_row, rect.end_row);
    if (self->m_linksUsed && !self->m_resizing)
        self->linkDamage(rect);
    return 1;
}

int VTermCore::cbMoveRect(VTermRect dest, VTermRect src, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    self->markRows(dest.start_row, dest.end_row);
    if (self->m_resizing)
        return 1;
    if (self->m_linksUsed)
        self->linkMove(dest, src);
    self->m_pushRow = 0;
    return 1;  // handled: the destination is marked above
}

int VTermCore::cbMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    self->markRows(oldpos.row, oldpos.row + 1);
    self->markRows(pos.row, pos.row + 1);
    self->m_cursorVisible = visible != 0;
    return 1;
}

int VTermCore::cbSetTermProp(VTermProp prop, VTermValue *val, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        self->m_cursorVisible = val->boolean != 0;
        break;
    case VTERM_PROP_CURSORBLINK:
        self->m_cursorBlink = val->boolean != 0;
        break;
    case VTERM_PROP_CURSORSHAPE:
        self->m_cursorShape = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorShape::underline
            : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT                  ? CursorShape::bar
                                                                              : CursorShape::block;
        break;
    case VTERM_PROP_ALTSCREEN:
        self->m_altScreen = val->boolean != 0;
        self->markAllDirty();
        break;
    case VTERM_PROP_REVERSE:
        self->m_reverseVideo = val->boolean != 0;
        self->markAllDirty();
        break;
    case VTERM_PROP_MOUSE:
        self->m_mouseMode = val->number == VTERM_PROP_MOUSE_CLICK ? MouseMode::click
            : val->number == VTERM_PROP_MOUSE_DRAG                ? MouseMode::drag
            : val->number == VTERM_PROP_MOUSE_MOVE                ? MouseMode::move
                                                                  : MouseMode::none;
        break;
    case VTERM_PROP_TITLE:
        self->m_title = QString::fromUtf8(val->string ? val->string : "");
        if (self->onTitle)
            self->onTitle(self->m_title);
        break;
    default:
        return 0;
    }
    return 1;
}

int VTermCore::cbBell(void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    if (self->onBell)
        self->onBell();
    return 1;
}

int VTermCore::cbResize(int rows, int cols, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    self->m_rows = rows;
    self->m_cols = cols;
    self->m_dirty.assign(static_cast<size_t>(rows), 1);
    self->m_anyDirty = true;
    return 1;
}

int VTermCore::cbPushLine(int cols, const VTermScreenCell *cells, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    const uint16_t *links = nullptr;
    if (self->m_linksUsed) {
        // Lines leave from the top in order, before libvterm reports the move.
        const int row = self->m_resizing ? self->m_resizePushed++ : self->m_pushRow++;
        const std::vector<uint16_t> &grid = self->m_linkGrid[0];
        const size_t at = size_t(row) * size_t(self->m_cols);
        if (row < self->m_rows && cols <= self->m_cols && at + size_t(cols) <= grid.size())
            links = grid.data() + at;
    }
    self->m_scrollback.push(cols, cells, links);
    return 1;
}

int VTermCore::cbPopLine(int cols, VTermScreenCell *cells, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    std::vector<uint16_t> links;
    if (!self->m_scrollback.pop(cols, cells, self->m_resizing ? &links : nullptr))
        return 0;
    if (self->m_resizing)
        self->m_resizePopped.push_back(std::move(links));
    return 1;
}

int VTermCore::cbOsc(const char *command, size_t length, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    if (self->onOsc)
        self->onOsc(std::string_view(command, length));
    return 1;
}

int VTermCore::cbCsi(const char *leader, const long args[], int argcount, const char *intermed,
                     char command, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    if (self->onCsi) {
        std::vector<long> list(args, args + std::max(0, argcount));
        self->onCsi(leader && leader[0] ? leader[0] : '\0', command,
                    intermed ? std::string_view(intermed) : std::string_view(), list);
    }
    return 1;
}

int VTermCore::cbDcs(const char *command, size_t length, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    if (self->onDcs)
        self->onDcs(std::string_view(command, length));
    return 1;
}

void VTermCore::cbOutput(const char *s, size_t len, void *user)
{
    auto *self = static_cast<VTermCore *>(user);
    if (self->m_userDepth > 0) {
        self->m_typed.append(s, len);
    } else {
        if (self->m_inWrite && self->keepAnswer && !self->keepAnswer(std::string_view(s, len)))
            return;
        self->m_replies.append(s, len);
        if (!self->m_inWrite)
            self->flushReplies();
    }
}

// ---- output, size, colours ----

void VTermCore::write(const char *bytes, size_t length)
{
    if (length == 0)
        return;
    m_inWrite = true;
    m_pushRow = 0;
    vterm_input_write(m_vt, bytes, length);
    vterm_screen_flush_damage(m_screen);
    m_inWrite = false;
    flushReplies();
}

void VTermCore::reply(std::string_view bytes)
{
    m_replies.append(bytes);
    if (!m_inWrite)
        flushReplies();
}

void VTermCore::flushReplies()
{
    if (m_replies.empty())
        return;
    std::string out;
    out.swap(m_replies);
    if (onReply)
        onReply(out);
}

void VTermCore::resize(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(kMinColumns, cols);
    if (rows == m_rows && cols == m_cols)
        return;
    const int oldRows = m_rows;
    const int oldCols = m_cols;
    m_resizing = true;
    m_resizePushed = 0;
    m_resizePopped.clear();
    vterm_set_size(m_vt, rows, cols);
    vterm_screen_flush_damage(m_screen);
    m_resizing = false;
    if (m_linksUsed) {
        // Lines pushed from the top move the rest up; lines taken back from
        // history come in at the top, the last one taken on row 0.
        const std::vector<uint16_t> old = std::move(m_linkGrid[0]);
        std::vector<uint16_t> grid(size_t(m_rows) * size_t(m_cols), 0);
        const int popped = static_cast<int>(m_resizePopped.size());
        for (int r = 0; r < m_rows; ++r) {
            uint16_t *dst = grid.data() + size_t(r) * size_t(m_cols);
            if (r < popped) {
                const auto &line = m_resizePopped[size_t(popped - 1 - r)];
                std::copy_n(line.begin(), std::min<size_t>(line.size(), size_t(m_cols)), dst);
                continue;
            }
            const int from = r - popped + m_resizePushed;
            if (from >= 0 && from < oldRows)
                std::copy_n(old.begin() + ptrdiff_t(size_t(from) * size_t(oldCols)), std::min(oldCols, m_cols), dst);
        }
        m_linkGrid[0] = std::move(grid);
        m_linkGrid[1].assign(size_t(m_rows) * size_t(m_cols), 0);
    }
    m_resizePopped.clear();
    returnCursorToScreen();
    markAllDirty();
}

// libvterm 0.1 keeps the lowest written row in view when the screen gets
// shorter and moves the cursor up by as much, even above the top row, where
// later output is lost and some operations read outside its buffers. The
// cursor goes back to the top row, in its column. A CAN first ends any
// sequence the program's output stopped in the middle of.
void VTermCore::returnCursorToScreen()
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    if (pos.row >= 0 && pos.row < m_rows)
        return;
    std::string move = "\x18\x1b[";
    move += std::to_string(pos.row < 0 ? 1 : m_rows);
    move += ';';
    move += std::to_string(std::clamp(pos.col, 0, m_cols - 1) + 1);
    move += 'H';
    write(move);
}

// ---- hyperlinks ----

void VTermCore::setOpenLink(const QString &url)
{
    if (url.isEmpty()) {
        m_openLink = 0;
        return;
    }
    if (!m_linksUsed) {
        m_linksUsed = true;
        vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_CELL);
        m_linkGrid[0].assign(size_t(m_rows) * size_t(m_cols), 0);
        m_linkGrid[1].assign(size_t(m_rows) * size_t(m_cols), 0);
    }
    const auto it = m_linkKeys.constFind(url);
    if (it != m_linkKeys.constEnd()) {
        m_openLink = it.value();
        return;
    }
    if (m_linkUrls.size() >= 0xFFFF) {
        // Keys are spent: start over (old cells may then point at a newer link).
        m_linkUrls.clear();
        m_linkKeys.clear();
    }
    m_linkUrls.push_back(url);
    m_openLink = static_cast<uint16_t>(m_linkUrls.size());
    m_linkKeys.insert(url, m_openLink);
}

QString VTermCore::linkUrl(uint16_t key) const
{
    return key > 0 && key <= m_linkUrls.size() ? m_linkUrls[key - 1] : QString();
}

uint16_t VTermCore::linkAt(int line, int col) const
{
    if (!m_linksUsed || col < 0 || col >= m_cols)
        return 0;
    if (line >= 0) {
        if (line >= m_rows)
            return 0;
        const auto &grid = linkGrid();
        const size_t at = size_t(line) * size_t(m_cols) + size_t(col);
        return at < grid.size() ? grid[at] : 0;
    }
    const int index = historySize() + line;
    if (index < 0)
        return 0;
    const auto &links = m_scrollback.line(index).links;
    return col < static_cast<int>(links.size()) ? links[size_t(col)] : 0;
}

void VTermCore::linkDamage(VTermRect rect)
{
    auto &grid = linkGrid();
    if (grid.size() != size_t(m_rows) * size_t(m_cols))
        grid.assign(size_t(m_rows) * size_t(m_cols), 0);
    const int r0 = std::max(0, rect.start_row), r1 = std::min(m_rows, rect.end_row);
    const int c0 = std::max(0, rect.start_col), c1 = std::min(m_cols, rect.end_col);
    // A glyph written now damages one or two cells of a row: it takes the
    // open link. Larger damage (erases, redraws) keeps the keys of cells that
    // still hold something and clears the rest.
    const bool glyph = r1 - r0 == 1 && c1 - c0 <= 2;
    VTermScreenCell cell;
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
            uint16_t &key = grid[size_t(r) * size_t(m_cols) + size_t(c)];
            vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cell);
            const bool empty = cell.chars[0] == 0;
            if (glyph)
                key = empty ? 0 : m_openLink;
            else if (empty)
                key = 0;
        }
    }
}

void VTermCore::linkMove(VTermRect dest, VTermRect src)
{
    auto &grid = linkGrid();
    if (grid.size() != size_t(m_rows) * size_t(m_cols))
        return;
    const int rows = std::min(dest.end_row - dest.start_row, src.end_row - src.start_row);
    const int cols = std::min(dest.end_col - dest.start_col, src.end_col - src.start_col);
    if (rows <= 0 || cols <= 0)
        return;
    std::vector<uint16_t> block(size_t(rows) * size_t(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int sr = src.start_row + r, sc = src.start_col + c;
            if (sr >= 0 && sr < m_rows && sc >= 0 && sc < m_cols)
                block[size_t(r) * size_t(cols) + size_t(c)] = grid[size_t(sr) * size_t(m_cols) + size_t(sc)];
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int dr = dest.start_row + r, dc = dest.start_col + c;
            if (dr >= 0 && dr < m_rows && dc >= 0 && dc < m_cols)
                grid[size_t(dr) * size_t(m_cols) + size_t(dc)] = block[size_t(r) * size_t(cols) + size_t(c)];
        }
}

void VTermCore::applyColorsToState()
{
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, m_colors.foreground.r, m_colors.foreground.g, m_colors.foreground.b);
    vterm_color_rgb(&bg, m_colors.background.r, m_colors.background.g, m_colors.background.b);
    vterm_state_set_default_colors(m_state, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        VTermColor c;
        const VTermRgb &rgb = m_colors.ansi[static_cast<size_t>(i)];
        vterm_color_rgb(&c, rgb.r, rgb.g, rgb.b);
        vterm_state_set_palette_color(m_state, i, &c);
    }
    VTermColor blankFg = fg;
    VTermColor blankBg = bg;
    blankFg.type |= VTERM_COLOR_DEFAULT_FG;
    blankBg.type |= VTERM_COLOR_DEFAULT_BG;
    m_scrollback.setBlankColors(blankFg, blankBg);
}

void VTermCore::setColors(const VTermColors &colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    applyColorsToState();
    markAllDirty();
}

VTermRgb VTermCore::resolve(const VTermColor &color, bool foreground) const
{
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&color))
        return m_colors.foreground;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&color))
        return m_colors.background;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        const int idx = color.indexed.idx;
        return idx < 16 ? m_colors.ansi[static_cast<size_t>(idx)] : vtermExtendedColor(idx);
    }
    return {color.rgb.red, color.rgb.green, color.rgb.blue};
}

// ---- reading ----

void VTermCore::markRows(int from, int to)
{
    from = std::max(0, from);
    to = std::min(m_rows, to);
    for (int r = from; r < to; ++r)
        m_dirty[static_cast<size_t>(r)] = 1;
    if (from < to)
        m_anyDirty = true;
}

void VTermCore::markAllDirty()
{
    m_dirty.assign(static_cast<size_t>(m_rows), 1);
    m_anyDirty = true;
}

bool VTermCore::takeDamage(std::vector<uint8_t> &rows)
{
    if (!m_anyDirty) {
        rows.assign(static_cast<size_t>(m_rows), 0);
        return false;
    }
    rows = m_dirty;
    std::fill(m_dirty.begin(), m_dirty.end(), 0);
    m_anyDirty = false;
    return true;
}

void VTermCore::convert(const VTermScreenCell &src, Cell &dst) const
{
    dst = Cell{};
    if (src.chars[0] == kWideTail) {
        dst.width = 0;
        dst.flags |= WideTail;
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && src.chars[i]; ++i)
            dst.chars[static_cast<size_t>(dst.count++)] = static_cast<char32_t>(src.chars[i]);
        dst.width = src.width == 2 ? 2 : 1;
    }
    dst.fg = resolve(src.fg, true);
    dst.bg = resolve(src.bg, false);
    if (VTERM_COLOR_IS_DEFAULT_FG(&src.fg))
        dst.flags |= DefaultForeground;
    if (VTERM_COLOR_IS_DEFAULT_BG(&src.bg))
        dst.flags |= DefaultBackground;
    if (src.attrs.bold)
        dst.flags |= Bold;
    if (src.attrs.italic)
        dst.flags |= Italic;
    if (src.attrs.underline == VTERM_UNDERLINE_SINGLE)
        dst.flags |= Underline;
    else if (src.attrs.underline == VTERM_UNDERLINE_DOUBLE)
        dst.flags |= DoubleUnderline;
    else if (src.attrs.underline == VTERM_UNDERLINE_CURLY)
        dst.flags |= CurlyUnderline;
    if (src.attrs.blink)
        dst.flags |= Blink;
    if (src.attrs.reverse)
        dst.flags |= Inverse;
    if (src.attrs.strike)
        dst.flags |= Strike;
}

void VTermCore::readLine(int line, std::vector<Cell> &out) const
{
    out.resize(static_cast<size_t>(m_cols));
    if (line >= 0 && line < m_rows) {
        VTermScreenCell cell;
        for (int c = 0; c < m_cols; ++c) {
            vterm_screen_get_cell(m_screen, VTermPos{line, c}, &cell);
            convert(cell, out[static_cast<size_t>(c)]);
        }
        return;
    }
    Cell blank;
    blank.fg = m_colors.foreground;
    blank.bg = m_colors.background;
    blank.flags = DefaultForeground | DefaultBackground;
    const int index = historySize() + line;
    if (line >= 0 || index < 0) {
        std::fill(out.begin(), out.end(), blank);
        return;
    }
    const VTermScrollback::Line &stored = m_scrollback.line(index);
    const int n = std::min<int>(m_cols, static_cast<int>(stored.cells.size()));
    VTermScreenCell cell;
    for (int c = 0; c < n; ++c) {
        VTermScrollback::expand(stored, stored.cells[static_cast<size_t>(c)], cell);
        convert(cell, out[static_cast<size_t>(c)]);
    }
    std::fill(out.begin() + n, out.end(), blank);
    // A wide character cut at the right edge shows as a blank.
    if (n > 0 && n == m_cols && out[static_cast<size_t>(n - 1)].width == 2)
        out[static_cast<size_t>(n - 1)] = blank;
}

void VTermCore::screenCell(int row, int col, VTermScreenCell &out) const
{
    vterm_screen_get_cell(m_screen, VTermPos{row, col}, &out);
}

VTermCore::Cell VTermCore::cellAt(int line, int col) const
{
    std::vector<Cell> row;
    readLine(line, row);
    if (col < 0 || col >= static_cast<int>(row.size()))
        return Cell{};
    return row[static_cast<size_t>(col)];
}

namespace {

void appendCells(QString &out, const std::vector<VTermCore::Cell> &row, int from, int to)
{
    QString line;
    from = std::max(0, from);
    to = std::min<int>(to, static_cast<int>(row.size()));
    for (int c = from; c < to; ++c) {
        const VTermCore::Cell &cell = row[static_cast<size_t>(c)];
        if (cell.flags & VTermCore::WideTail)
            continue;
        if (cell.count == 0) {
            line += QLatin1Char(' ');
            continue;
        }
        for (int k = 0; k < cell.count; ++k) {
            const char32_t ch = cell.chars[static_cast<size_t>(k)];
            line += QString::fromUcs4(&ch, 1);
        }
    }
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    out += line;
}

} // namespace

QString VTermCore::lineText(int line) const
{
    std::vector<Cell> row;
    readLine(line, row);
    QString out;
    appendCells(out, row, 0, m_cols);
    return out;
}

QString VTermCore::text(int fromLine, int fromCol, int toLine, int toCol) const
{
    if (fromLine > toLine || (fromLine == toLine && fromCol > toCol)) {
        std::swap(fromLine, toLine);
        std::swap(fromCol, toCol);
    }
    fromLine = std::max(fromLine, -historySize());
    toLine = std::min(toLine, m_rows - 1);
    QString out;
    std::vector<Cell> row;
    for (int line = fromLine; line <= toLine; ++line) {
        readLine(line, row);
        const int a = line == fromLine ? fromCol : 0;
        const int b = line == toLine ? toCol : m_cols;
        appendCells(out, row, a, b);
        if (line != toLine)
            out += QLatin1Char('\n');
    }
    return out;
}

VTermCore::Cursor VTermCore::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_state, &pos);
    Cursor c;
    c.row = std::clamp(pos.row, 0, m_rows - 1);
    c.col = std::clamp(pos.col, 0, m_cols - 1);
    c.visible = m_cursorVisible;
    c.blink = m_cursorBlink;
    c.shape = m_cursorShape;
    return c;
}

// ---- the user's input ----

void VTermCore::beginUserAction()
{
    ++m_userDepth;
}

void VTermCore::endUserAction()
{
    if (--m_userDepth > 0)
        return;
    if (m_typed.empty())
        return;
    std::string chunk;
    chunk.swap(m_typed);
    if (onTyped)
        onTyped(chunk);
}

void VTermCore::typeKey(VTermKey key, VTermModifier mods)
{
    beginUserAction();
    vterm_keyboard_key(m_vt, key, mods);
    endUserAction();
}

void VTermCore::typeChar(char32_t ch, VTermModifier mods)
{
    beginUserAction();
    const bool ctrl = mods & VTERM_MOD_CTRL;
    const char32_t lower = (ch >= U'A' && ch <= U'Z') ? ch - U'A' + U'a' : ch;
    if (ctrl) {
        if (const auto byte = controlByte(lower)) {
            if (mods & VTERM_MOD_ALT)
                m_typed += '\x1b';
            m_typed += *byte;
            endUserAction();
            return;
        }
    }
    vterm_keyboard_unichar(m_vt, static_cast<uint32_t>(ch), mods);
    endUserAction();
}

void VTermCore::typeText(QStringView text)
{
    beginUserAction();
    const QByteArray utf8 = text.toUtf8();
    m_typed.append(utf8.constData(), static_cast<size_t>(utf8.size()));
    endUserAction();
}

void VTermCore::mouseMove(int row, int col, VTermModifier mods)
{
    vterm_mouse_move(m_vt, row, col, mods);
}

void VTermCore::mouseButton(int button, bool pressed, VTermModifier mods)
{
    vterm_mouse_button(m_vt, button, pressed, mods);
}

void VTermCore::focusChanged(bool focused)
{
    if (focused)
        vterm_state_focus_in(m_state);
    else
        vterm_state_focus_out(m_state);
}

} // namespace lindric
