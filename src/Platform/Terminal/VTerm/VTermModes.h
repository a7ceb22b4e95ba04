#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace lindric {

// Follows the terminal modes that libvterm keeps to itself but the layer
// around it needs (bracketed paste, focus reports, SGR mouse encoding,
// application cursor keys and keypad), by watching the same output libvterm
// parses. Incremental: sequences may be split across chunks.
class VTermModes {
public:
    void scan(const char *data, size_t size);
    void reset();

    // DECRQM's answer for a mode: 1 set, 2 reset, 0 a mode libvterm does not know.
    int state(int mode, bool ansi) const;

    bool applicationCursorKeys = false;  // ?1
    bool applicationKeypad = false;      // ESC = / ESC >
    bool bracketedPaste = false;         // ?2004
    bool focusReports = false;           // ?1004
    bool mouseSgr = false;               // ?1006

private:
    enum class State : uint8_t { ground, escape, csi, string, stringEscape };
    void finishCsi(char final);
    void setMode(int mode, bool on);
    void setAnsiMode(int mode, bool on);

    State m_state = State::ground;
    std::string m_params;
    std::unordered_map<int, bool> m_dec;
    std::unordered_map<int, bool> m_ansi;
};

} // namespace lindric
