#pragma once

#include "Platform/Terminal/TerminalCore.h"
#include "Platform/Terminal/VTerm/VTermCore.h"
#include "Platform/Terminal/VTerm/VTermModes.h"

#include <memory>
#include <string>
#include <vector>

namespace lindric {

// The libvterm emulator core behind the shared terminal widget and session.
class VTermEmulator final : public TerminalEmulator {
public:
    static constexpr int defaultScrollback = 10000;

    VTermEmulator(int columns, int rows, int scrollbackLimit = defaultScrollback);

    bool feed(const char *data, size_t size) override;
    void resize(int columns, int rows) override;
    int columns() const override { return m_core.cols(); }
    int rows() const override { return m_core.rows(); }
    int scrollbackLines() override { return m_core.historySize(); }
    TerminalModes modes() override;
    void snapshot(TerminalSnapshot &out, int scrollOffset, bool full) override;
    void line(int index, TerminalRow &out) override;
    QByteArray takeResponses() override;
    QByteArray encodeKey(const TerminalKeyEvent &event) override;
    void setKittyKeyboardFlags(uint8_t flags) override { m_kittyFlags = flags; }
    void setModifyOtherKeys(bool on) override { m_modifyOtherKeys = on; }
    void setOpenLink(const QString &uri) override { m_core.setOpenLink(uri); }
    int modeState(int mode, bool ansi) override { return m_modes.state(mode, ansi); }
    size_t memoryUsage() const override;

    VTermCore &core() { return m_core; }

private:
    void convertRow(int coreLine, TerminalRow &out);
    QByteArray takeTyped();
    bool encodeKittyKey(const TerminalKeyEvent &event);
    void writeWithoutStrings(const char *data, size_t size);

    VTermCore m_core;
    VTermModes m_modes;
    std::string m_typed;
    QByteArray m_responses;
    std::vector<TerminalRow> m_view;
    std::vector<uint8_t> m_damage;
    std::vector<VTermCore::Cell> m_cells;
    int m_lastOffset = -1;
    uint8_t m_kittyFlags = 0;
    bool m_modifyOtherKeys = false;
    void sgrParameterEnded();

    // Where the output stands with escape sequences, across writes: APC, PM
    // and SOS strings are dropped, and SGR sequences that turn faint on or
    // off get the alternative font that stands for faint (libvterm 0.1 has
    // no faint attribute of its own).
    enum class StringState : uint8_t { none, escape, csi, body, bodyEscape };
    StringState m_stringState = StringState::none;
    struct Sgr {
        std::string parameter;  // the parameter being read
        int colourParameters = -1;  // parameters of a 38/48/58 colour still to skip (-1: none)
        bool plain = true;          // no private marker or intermediate byte
        bool first = true;
        int faint = -1;             // what the sequence does to faint: 1 on, 0 off, -1 nothing
    } m_sgr;
};

std::unique_ptr<TerminalEmulator> makeVTermEmulator(int columns, int rows);

} // namespace lindric
