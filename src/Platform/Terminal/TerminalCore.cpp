/*
 * Extracts a row's text from its cells, and encodes control-key presses as the single bytes that
 * terminals traditionally send.
 */
#include "Platform/Terminal/TerminalCore.h"

namespace lindric {

// Columns from `from` to `to` inclusive; a negative `to` means the row's end. Empty cells are only
// counted until text follows, so a, empty, empty, b gives "a  b", while a, empty, empty gives "a".
QString TerminalRow::text(int from, int to) const
{
    const int count = int(cells.size());
    const int first = std::max(0, from);
    const int last = to < 0 ? count - 1 : std::min(to, count - 1);
    QString out;
    int blanks = 0;
    for (int c = first; c <= last; ++c) {
        const TerminalCell &cell = cells[size_t(c)];
        if (cell.width == 0)
            continue;
        if (cell.codepoint == 0) {
            ++blanks;
            continue;
        }
        out += QString(blanks, QLatin1Char(' '));
        blanks = 0;
        if (auto it = clusters.constFind(c); it != clusters.constEnd())
            out += *it;
        else
            out += QString::fromUcs4(&cell.codepoint, 1);
    }
    // Blanks inside a soft-wrapped line are part of the text; trailing ones of a
    // hard line end are not.
    if (wrapped && to < 0)
        out += QString(blanks, QLatin1Char(' '));
    return out;
}

// An empty result means the key isn't handled here. Ctrl+Space gives one zero byte, so check the
// size and don't treat the result as a C string.
QByteArray legacyControlKey(const TerminalKeyEvent &event)
{
    if (event.action == TerminalKeyEvent::Action::release || !(event.mods & TerminalMod::control)
        || (event.mods & TerminalMod::super))
        return {};
    char byte;
    switch (event.key) {
    case TerminalKey::bracketLeft: byte = 0x1b; break;
    case TerminalKey::backslash: byte = 0x1c; break;
    case TerminalKey::bracketRight: byte = 0x1d; break;
    case TerminalKey::digit6: byte = 0x1e; break;
    case TerminalKey::minus: case TerminalKey::slash: byte = 0x1f; break;
    case TerminalKey::space: case TerminalKey::digit2: byte = 0x00; break;
    default: return {};
    }
    QByteArray out;
    // Alt is sent as an ESC prefix: Ctrl+Alt+[ gives 1b 1b.
    if (event.mods & TerminalMod::alt)
        out += '\x1b';
    out += byte;
    return out;
}

} // namespace lindric
