#pragma once

// Watches program output for the queries a program sends and then waits for,
// which a VT core may not answer itself, and for the keyboard protocol and
// hyperlink sequences the layer around the core must follow.
//
// scan() is incremental (sequences may be split across reads). It returns the
// queries found, each with the offset just past its last byte, so that the
// session can feed the core up to there, take the core's own answers, and then
// write the tap's answer: replies reach the program in the order it asked.
//
// Never answered: OSC 52 clipboard reads and window-title reports (both would
// let a program read what it should not).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace lindric {

struct OutputQuery {
    enum class Kind : uint8_t {
        primaryAttributes,    // CSI c, CSI 0 c  (DA1)
        secondaryAttributes,  // CSI > c         (DA2)
        version,              // CSI > q         (XTVERSION)
        colour,               // OSC 10/11/12 ; ?  (value: 10, 11 or 12)
        mode,                 // CSI ? Ps $ p / CSI Ps $ p  (DECRQM; value: the mode, ansi flag)
        kittyKeyboard,        // CSI ? u
        kittyKeyboardChanged, // CSI > f u, CSI < n u, CSI = f ; m u (state already applied)
        modifyOtherKeys,      // CSI > 4 ; n m  (state already applied)
        link,                 // OSC 8 (link state already applied)
    };
    Kind kind;
    int value = 0;
    bool ansi = false;
    bool stTerminator = true;  // OSC answered with ST (else BEL)
    size_t end = 0;            // offset in the scanned chunk just past the sequence
    QString link = {};         // for `link`: the target opened (empty: closed)
};

class OutputTap {
public:
    std::vector<OutputQuery> scan(const char *data, size_t size);

    uint8_t kittyFlags() const { return m_kittyStack.empty() ? 0 : m_kittyStack.back(); }
    bool modifyOtherKeys() const { return m_modifyOtherKeys; }
    // The OSC 8 target currently open (empty: none), and a counter that
    // changes whenever a different target opens.
    const QString &openLink() const { return m_link; }
    int linkSerial() const { return m_linkSerial; }

    // The answer bytes for a query (empty for the state-only kinds). Colours
    // are 0xRRGGBB; `mode` answers 1 set, 2 reset, 0 unknown.
    static QByteArray answer(const OutputQuery &query, uint32_t foreground, uint32_t background,
                             uint32_t cursor, int modeState, uint8_t kittyFlags);

    void reset();

private:
    enum class State : uint8_t { ground, escape, csi, osc, oscEscape, string, stringEscape };
    void finishCsi(std::vector<OutputQuery> &out, size_t end, char final);
    void finishOsc(std::vector<OutputQuery> &out, size_t end, bool st);

    State m_state = State::ground;
    QByteArray m_params;   // CSI parameter and intermediate bytes
    QByteArray m_osc;      // OSC payload (capped)
    std::vector<uint8_t> m_kittyStack;
    bool m_modifyOtherKeys = false;
    QString m_link;
    int m_linkSerial = 0;
};

} // namespace lindric
