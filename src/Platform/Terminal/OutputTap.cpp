/*
 * Scans terminal output for escape sequences that ask the terminal a question, set keyboard flags
 * or open and close hyperlinks, and builds the replies. A byte-by-byte state machine collects CSI
 * parameters and OSC text, then hands them to a finishing step that turns them into events in
 * output order. The parser state lives in members, so a sequence split across two chunks is still
 * recognised, and chunks must be scanned in the order they arrive. Replies are built separately
 * from an event plus the colours, mode state and flags the caller passes in.
 */
#include "Platform/Terminal/OutputTap.h"

#include <cstring>

#include <QList>

namespace lindric {

namespace {
// The limits bound what an unterminated sequence can store: bytes past them are dropped while the
// parser keeps looking for the end.
constexpr qsizetype maxParams = 64;
constexpr qsizetype maxOsc = 8192;
constexpr size_t maxKittyStack = 16;

// Falls back on empty text, on anything that is not a plain number ("4:2") and on values that
// overflow int. Negative numbers do parse, so callers that can't use them must check.
int number(QByteArrayView text, int fallback)
{
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : fallback;
}
} // namespace

// The link serial is left alone, so links opened after a reset don't reuse earlier numbers.
void OutputTap::reset()
{
    m_state = State::ground;
    m_params.clear();
    m_osc.clear();
    m_kittyStack.clear();
    m_modifyOtherKeys = false;
    m_link.clear();
}

std::vector<OutputQuery> OutputTap::scan(const char *data, size_t size)
{
    std::vector<OutputQuery> out;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        switch (m_state) {
        case State::ground: {
            // Plain output is most of it: skip straight to the next escape.
            const void *escape = c == 0x1B ? data + i : std::memchr(data + i, 0x1B, size - i);
            if (!escape)
                return out;
            // Lands on the ESC itself; the loop's increment then moves to the byte after it.
            i = size_t(static_cast<const char *>(escape) - data);
            m_state = State::escape;
            break;
        }
        case State::escape:
            if (c == '[') {
                m_state = State::csi;
                m_params.clear();
            } else if (c == ']') {
                m_state = State::osc;
                m_osc.clear();
            } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
                // DCS, SOS, PM and APC bodies are skipped, so their text isn't taken for queries.
                // Unlike in an OSC, BEL doesn't end them.
                m_state = State::string;
            } else if (c != 0x1B) {
                m_state = State::ground;
            }
            break;
        case State::csi:
            if (c >= 0x40 && c <= 0x7E) {
                m_state = State::ground;
                // i + 1 is the offset just past the sequence within this chunk, even if the
                // sequence began in an earlier one.
                finishCsi(out, i + 1, char(c));
            } else if (c >= 0x20 && c <= 0x3F) {
                if (m_params.size() < maxParams)
                    m_params.append(char(c));
            } else if (c == 0x1B) {
                m_state = State::escape;
            } else if (c == 0x18 || c == 0x1A) {
                m_state = State::ground;
            }
            break;
        case State::osc:
            if (c == 0x07) {
                m_state = State::ground;
                finishOsc(out, i + 1, false);
            } else if (c == 0x1B) {
                m_state = State::oscEscape;
            } else if (c == 0x18 || c == 0x1A) {
                m_state = State::ground;
            } else if (m_osc.size() < maxOsc) {
                m_osc.append(char(c));
            }
            break;
        case State::oscEscape:
            if (c == '\\') {
                m_state = State::ground;
                finishOsc(out, i + 1, true);
            } else {
                m_state = State::escape;
                --i;  // the ESC began a new sequence: look at this byte again
            }
            break;
        case State::string:
            if (c == 0x1B)
                m_state = State::stringEscape;
            else if (c == 0x18 || c == 0x1A)
                m_state = State::ground;
            break;
        case State::stringEscape:
            if (c == '\\') {
                m_state = State::ground;
            } else {
                m_state = State::escape;
                // If the ESC ended the previous chunk, i is 0 here: the unsigned index wraps and
                // the loop's increment brings it back to 0.
                --i;
            }
            break;
        }
    }
    return out;
}

void OutputTap::finishCsi(std::vector<OutputQuery> &out, size_t end, char final)
{
    const QByteArray &p = m_params;
    using Kind = OutputQuery::Kind;
    switch (final) {
    case 'c':
        if (p.isEmpty() || p == "0")
            out.push_back({Kind::primaryAttributes, 0, false, true, end});
        else if (p == ">" || p == ">0")
            out.push_back({Kind::secondaryAttributes, 0, false, true, end});
        break;
    case 'q':
        if (p == ">" || p == ">0")
            out.push_back({Kind::version, 0, false, true, end});
        break;
    case 'p':
        if (p.endsWith('$')) {
            const bool dec = p.startsWith('?');
            // Strips the '?' and the '$': "?2026$" has 6 characters, so 4 are taken from index 1,
            // giving "2026". With no digits the view is empty and the -1 fallback suppresses the
            // query.
            const QByteArrayView digits = QByteArrayView(p).sliced(dec ? 1 : 0, p.size() - (dec ? 2 : 1));
            const int mode = number(digits, -1);
            if (mode >= 0)
                out.push_back({Kind::mode, mode, !dec, true, end});
        }
        break;
    case 'u':
        if (p == "?") {
            out.push_back({Kind::kittyKeyboard, 0, false, true, end});
        } else if (p.startsWith('>')) {
            const int flags = number(QByteArrayView(p).sliced(1), 0);
            // When full, the oldest entry goes, so the newest flags stay on top.
            if (m_kittyStack.size() >= maxKittyStack)
                m_kittyStack.erase(m_kittyStack.begin());
            m_kittyStack.push_back(uint8_t(flags & 0x1F));
            out.push_back({Kind::kittyKeyboardChanged, flags, false, true, end});
        } else if (p.startsWith('<')) {
            int n = number(QByteArrayView(p).sliced(1), 1);
            // A missing count pops one entry; a count larger than the stack just empties it.
            while (n-- > 0 && !m_kittyStack.empty())
                m_kittyStack.pop_back();
            out.push_back({Kind::kittyKeyboardChanged, kittyFlags(), false, true, end});
        } else if (p.startsWith('=')) {
            const QList<QByteArray> parts = p.sliced(1).split(';');
            const int flags = number(parts.value(0), 0) & 0x1F;
            const int how = number(parts.value(1), 1);
            // The update edits the top entry in place, so an empty stack first needs one.
            if (m_kittyStack.empty())
                m_kittyStack.push_back(0);
            uint8_t &top = m_kittyStack.back();
            // 1 (also the default) replaces, 2 adds, 3 removes: with top 3, "=1;3" leaves 3 & ~1 =
            // 2. Any other value changes nothing but is still reported.
            if (how == 1)
                top = uint8_t(flags);
            else if (how == 2)
                top |= uint8_t(flags);
            else if (how == 3)
                top &= uint8_t(~flags);
            out.push_back({Kind::kittyKeyboardChanged, top, false, true, end});
        }
        break;
    case 'm':
        if (p.startsWith('>')) {
            const QList<QByteArray> parts = p.sliced(1).split(';');
            if (number(parts.value(0), -1) == 4) {
                // Only level 2 counts as on; any other level, or none, turns it off.
                m_modifyOtherKeys = number(parts.value(1), 0) == 2;
                out.push_back({Kind::modifyOtherKeys, m_modifyOtherKeys ? 2 : 0, false, true, end});
            }
        }
        break;
    default:
        break;
    }
}

void OutputTap::finishOsc(std::vector<OutputQuery> &out, size_t end, bool st)
{
    const QByteArray &p = m_osc;
    using Kind = OutputQuery::Kind;
    if (p == "10;?" || p == "11;?" || p == "12;?") {
        out.push_back({Kind::colour, p.left(2).toInt(), false, st, end});
    } else if (p.startsWith("8;")) {
        // The search starts after "8;", so it finds the end of the link parameters; later
        // semicolons stay part of the URI.
        const qsizetype uriStart = p.indexOf(';', 2);
        const QString uri = uriStart < 0 ? QString() : QString::fromUtf8(p.sliced(uriStart + 1));
        // An empty URI closes the link and keeps the serial. Each opening gets a new one, even for
        // a repeated URI.
        if (!uri.isEmpty())
            ++m_linkSerial;
        m_link = uri;
        out.push_back({Kind::link, m_linkSerial, false, st, end, uri});
    }
}

QByteArray OutputTap::answer(const OutputQuery &query, uint32_t foreground, uint32_t background,
                             uint32_t cursor, int modeState, uint8_t kittyFlags)
{
    using Kind = OutputQuery::Kind;
    switch (query.kind) {
    case Kind::primaryAttributes:
        return QByteArrayLiteral("\x1b[?62;22c");
    case Kind::secondaryAttributes:
        return QByteArrayLiteral("\x1b[>1;10;0c");
    case Kind::version:
        return QByteArrayLiteral("\x1bP>|Ostrel 1.0\x1b\\");
    case Kind::colour: {
        const uint32_t rgb = query.value == 10 ? foreground : query.value == 11 ? background : cursor;
        // Widens 8 bits to 16 by repeating the byte, so 0xFF becomes ffff; 0x05 gives 505, padded
        // to 0505.
        auto channel = [](uint32_t v) { return QByteArray::number((v << 8) | v, 16).rightJustified(4, '0'); };
        QByteArray a = "\x1b]" + QByteArray::number(query.value) + ";rgb:" + channel((rgb >> 16) & 0xFF) + '/'
            + channel((rgb >> 8) & 0xFF) + '/' + channel(rgb & 0xFF);
        // The reply ends with the same terminator the query used.
        a += query.stTerminator ? QByteArrayLiteral("\x1b\\") : QByteArrayLiteral("\x07");
        return a;
    }
    case Kind::mode:
        return "\x1b[" + QByteArray(query.ansi ? "" : "?") + QByteArray::number(query.value) + ';'
            + QByteArray::number(modeState) + "$y";
    case Kind::kittyKeyboard:
        return "\x1b[?" + QByteArray::number(kittyFlags) + 'u';
    // These events only report a change, so nothing is sent back.
    case Kind::kittyKeyboardChanged:
    case Kind::modifyOtherKeys:
    case Kind::link:
        return {};
    }
    return {};
}

} // namespace lindric
