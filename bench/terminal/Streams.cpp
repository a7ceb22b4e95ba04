/*
 * Builds the input for the terminal benchmarks: four generators append random words, characters
 * and escape sequences until the requested size is reached. Each seeds its own random engine with
 * a fixed number, so a given build produces the same bytes on every run. stream() picks a
 * generator by index and keeps its result, and feedChunks() cuts such a stream into read-sized
 * pieces. Only plainText trims its output to the exact size; the others may run over by their last
 * piece.
 */
#include "Streams.h"

#include <algorithm>
#include <map>

#include <QList>

#include <cstring>
#include <iterator>
#include <random>

namespace bench {

namespace {
// All plain ASCII, so a word's byte length is also its width in columns, which the wrapping below
// relies on.
const char *const words[] = {"the", "agent", "reads", "src/main.cpp", "and", "writes", "a", "test", "for",
                             "parseConfig()", "returns", "std::expected<Config,", "Error>", "when", "input", "is",
                             "valid", "//", "TODO:", "handle", "errors", "{", "}", "=", "42;", "const", "auto"};
}

// The engine is seeded afresh on each call, so equal sizes give equal text. tuiRedraw's 80-byte
// calls therefore all return the same line, too short to contain a break.
QByteArray plainText(size_t bytes)
{
    std::mt19937 rng(1);
    QByteArray out;
    out.reserve(qsizetype(bytes));
    int column = 0;
    while (size_t(out.size()) < bytes) {
        const char *w = words[rng() % std::size(words)];
        const int len = int(strlen(w));
        // Breaks before a word that would pass column 100: at column 96, "agent" and its space
        // would reach 102. This keeps lines inside a 120-column terminal.
        if (column + len + 1 > 100) {
            out += "\r\n";
            column = 0;
        }
        out += w;
        out += ' ';
        column += len + 1;
    }
    out.truncate(qsizetype(bytes));
    return out;
}

QByteArray sgr16(size_t bytes)
{
    std::mt19937 rng(2);
    QByteArray out;
    out.reserve(qsizetype(bytes));
    int column = 0;
    while (size_t(out.size()) < bytes) {
        const int colour = int(rng() % 16);
        // Colours 0 to 7 map to codes 30 to 37 and 8 to 15 to the bright codes 90 to 97, so 11
        // becomes 93. About one span in four is also bold.
        out += "\x1b[" + QByteArray::number(colour < 8 ? 30 + colour : 90 + colour - 8) + (rng() % 4 == 0 ? ";1m" : "m");
        for (int i = 0; i < 3; ++i) {
            const char *w = words[rng() % std::size(words)];
            out += w;
            out += ' ';
            column += int(strlen(w)) + 1;
        }
        out += "\x1b[0m";
        // Checked only after a whole span and counting visible characters alone. A line at column
        // 90 can still gain three 21-letter words and end at 156, so some lines wrap in a
        // 120-column terminal.
        if (column > 90) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

QByteArray tuiRedraw(size_t bytes)
{
    std::mt19937 rng(3);
    // A few dozen styles, reused, as agent interfaces draw their panels.
    QList<QByteArray> styles;
    // Makes 12 styles of each kind: 256-colour text, truecolour text, and bold text on a grey
    // background. Each begins with a 0 reset, so nothing carries over from the span before.
    for (int i = 0; i < 36; ++i) {
        if (i % 3 == 0)
            styles << "\x1b[0;38;5;" + QByteArray::number(16 + rng() % 216) + "m";
        else if (i % 3 == 1)
            styles << "\x1b[0;38;2;" + QByteArray::number(rng() % 256) + ';' + QByteArray::number(rng() % 256) + ';'
                    + QByteArray::number(rng() % 256) + "m";
        else
            styles << "\x1b[0;1;48;5;" + QByteArray::number(232 + rng() % 24) + ";38;5;" + QByteArray::number(rng() % 256) + "m";
    }
    QByteArray out;
    out.reserve(qsizetype(bytes));
    while (size_t(out.size()) < bytes) {
        // Opens a synchronized update and hides the cursor; the sequence after the panel undoes
        // both.
        out += "\x1b[?2026h\x1b[?25l";
        // Redraw the bottom panel: move, erase, a few styled spans per line.
        const int top = 20 + int(rng() % 10);
        // top lies between 20 and 29, so a redraw covers 12 to 21 lines and ends on row 40, the
        // last row of the benchmark's terminal.
        for (int row = top; row <= 40; ++row) {
            out += "\x1b[" + QByteArray::number(row) + ";1H\x1b[2K";
            for (int span = 0; span < 4; ++span) {
                out += styles[int(rng() % styles.size())];
                out += words[rng() % std::size(words)];
                out += ' ';
                out += words[rng() % std::size(words)];
                out += "  ";
            }
        }
        // The transcript step that may follow limits scrolling to rows 1 to 19. The panel never
        // starts above row 20, so it stays in place, and the closing sequence restores the full
        // region.
        out += "\x1b[0m\x1b[" + QByteArray::number(top) + ";3H\x1b[?25h\x1b[?2026l";
        // Now and then a line of streamed text scrolls the transcript.
        if (rng() % 3 == 0)
            out += "\x1b[1;19r\x1b[19;1H\r\n" + plainText(80) + "\x1b[r";
    }
    return out;
}

QByteArray styleDiverse(size_t bytes)
{
    std::mt19937 rng(4);
    QByteArray out;
    // One pass adds at most 22 bytes, so the 64 spare bytes cover the overrun without a
    // reallocation.
    out.reserve(qsizetype(bytes + 64));
    while (size_t(out.size()) < bytes) {
        out += "\x1b[38;2;" + QByteArray::number(rng() % 256) + ';' + QByteArray::number(rng() % 256) + ';'
            + QByteArray::number(rng() % 256) + "m" + char('a' + rng() % 26);
        if (rng() % 100 == 0)
            out += "\r\n";
    }
    return out;
}

// The returned reference stays valid as more streams are added, because std::map does not move its
// elements.
const QByteArray &stream(int which)
{
    constexpr size_t streamBytes = 8u << 20;
    static std::map<int, QByteArray> streams;
    auto it = streams.find(which);
    if (it != streams.end())
        return it->second;
    QByteArray s;
    switch (which) {
    case 0: s = plainText(streamBytes); break;
    case 1: s = sgr16(streamBytes); break;
    case 2: s = tuiRedraw(streamBytes); break;
    default: s = styleDiverse(streamBytes); break;
    }
    return streams.emplace(which, std::move(s)).first->second;
}

const char *streamName(int which)
{
    static const char *const names[] = {"plain", "sgr16", "tui", "style-diverse"};
    // Indexed directly, so which must be 0 to 3, whereas stream() treats other values as
    // style-diverse.
    return names[which];
}

void feedChunks(const QByteArray &data, const std::function<void(const char *, size_t)> &feed)
{
    // Cuts ignore content and may fall inside an escape sequence, so the receiver must keep its
    // parser state between calls. The 8 MB plain stream makes exactly 128 pieces; empty data makes
    // none.
    constexpr qsizetype readSize = 65536;  // what one PTY read hands the core
    for (qsizetype at = 0; at < data.size(); at += readSize)
        feed(data.constData() + at, size_t(std::min(readSize, data.size() - at)));
}

} // namespace bench
