/*
 * Follows terminal output with a small state machine and remembers which modes it switches on or
 * off. scan() finds the escape sequences and hands each completed CSI to finishCsi(), which turns
 * its parameters into setMode() and setAnsiMode() calls; state() answers queries from what they
 * stored. The parser state and the parameters read so far are members, so a sequence cut off at
 * the end of one chunk goes on in the next.
 */
#include "VTermModes.h"

#include <cstring>

namespace lindric {

// Leaves m_state and m_params alone: scan() calls this in the middle of a sequence and sets the
// next state itself.
void VTermModes::reset()
{
    applicationCursorKeys = false;
    applicationKeypad = false;
    bracketedPaste = false;
    focusReports = false;
    mouseSgr = false;
    m_dec.clear();
    m_ansi.clear();
}

int VTermModes::state(int mode, bool ansi) const
{
    if (ansi) {
        if (mode != 4 && mode != 20)
            return 0;
        const auto it = m_ansi.find(mode);
        return it != m_ansi.end() && it->second ? 1 : 2;
    }
    switch (mode) {
    case 1: case 5: case 6: case 7: case 12: case 25: case 47: case 66: case 69:
    case 1000: case 1002: case 1003: case 1004: case 1005: case 1006: case 1015:
    case 1047: case 1049: case 2004:
        break;
    default:
        return 0;
    }
    // ESC = and ESC > change only the flag, not m_dec, so the flag gives the answer for 66.
    if (mode == 66)
        return applicationKeypad ? 1 : 2;
    const auto it = m_dec.find(mode);
    // Modes 7 and 25 count as on until the output says otherwise: after reset(), 25 gives 1 and
    // 2004 gives 2.
    const bool on = it != m_dec.end() ? it->second : (mode == 7 || mode == 25);
    return on ? 1 : 2;
}

void VTermModes::setAnsiMode(int mode, bool on)
{
    m_ansi[mode] = on;
}

void VTermModes::setMode(int mode, bool on)
{
    // Caps the table at 256 different numbers, so output naming ever new modes cannot grow it
    // without end; modes already in it still update.
    if (m_dec.size() < 256 || m_dec.count(mode))
        m_dec[mode] = on;
    switch (mode) {
    case 1: applicationCursorKeys = on; break;
    case 66: applicationKeypad = on; break;
    case 1004: focusReports = on; break;
    case 1006: mouseSgr = on; break;
    case 2004: bracketedPaste = on; break;
    default: break;
    }
}

void VTermModes::finishCsi(char final)
{
    if (m_params.empty())
        return;
    if (final == 'p' && m_params == "!") {  // DECSTR, soft reset
        applicationCursorKeys = false;
        applicationKeypad = false;
        m_dec[1] = false;
        m_ansi[4] = false;
        return;
    }
    if (final != 'h' && final != 'l')
        return;
    if (m_params[0] != '?') {
        if (m_params == "4" || m_params == "20")
            setAnsiMode(m_params == "4" ? 4 : 20, final == 'h');
        return;
    }
    int value = 0;
    bool any = false;
    // Runs one step past the end, where a ';' is supplied to commit the last number: "?1;2004"
    // sets 1 at the real ';' and 2004 at the supplied one.
    for (size_t i = 1; i <= m_params.size(); ++i) {
        const char c = i < m_params.size() ? m_params[i] : ';';
        if (c >= '0' && c <= '9') {
            // The value stops growing at six digits, 999999 at most, so a long run of digits
            // cannot overflow the int.
            if (value < 100000)
                value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (any)
                setMode(value, final == 'h');
            value = 0;
            any = false;
        } else {
            return;  // intermediates: not a mode change
        }
    }
}

void VTermModes::scan(const char *data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        if (m_state == State::ground) {
            // Outside a sequence only ESC matters, so plain text is skipped in one search.
            const void *esc = std::memchr(data + i, 0x1B, size - i);
            if (!esc)
                return;
            i = static_cast<size_t>(static_cast<const char *>(esc) - data) + 1;
            m_state = State::escape;
            continue;
        }
        const auto c = static_cast<unsigned char>(data[i++]);
        switch (m_state) {
        case State::ground:
            break;
        case State::escape:
            if (c == '[') {
                m_state = State::csi;
                m_params.clear();
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                m_state = State::string;
            } else if (c == '=') {
                applicationKeypad = true;
                m_state = State::ground;
            } else if (c == '>') {
                applicationKeypad = false;
                m_state = State::ground;
            } else if (c == 'c') {  // RIS, full reset
                reset();
                m_state = State::ground;
            } else if (c != 0x1B) {
                m_state = State::ground;
            }
            break;
        case State::csi:
            if (c >= 0x40 && c <= 0x7E) {
                m_state = State::ground;
                finishCsi(static_cast<char>(c));
            } else if (c >= 0x20 && c <= 0x3F) {
                // Parameters beyond 64 bytes are dropped, but the sequence is still read up to its
                // final byte.
                if (m_params.size() < 64)
                    m_params += static_cast<char>(c);
            } else if (c == 0x1B) {
                m_state = State::escape;
            } else if (c == 0x18 || c == 0x1A) {
                m_state = State::ground;
            }
            break;
        case State::string:
            if (c == 0x07 || c == 0x18 || c == 0x1A)
                m_state = State::ground;
            else if (c == 0x1B)
                m_state = State::stringEscape;
            break;
        case State::stringEscape:
            if (c == '\\') {
                m_state = State::ground;
            } else {
                m_state = State::escape;
                // Reads the byte again in the escape state, so a '[' here opens a CSI. i was
                // advanced just above, so it is at least 1 even at the start of a chunk.
                --i;  // the ESC began a new sequence
            }
            break;
        }
    }
}

} // namespace lindric
