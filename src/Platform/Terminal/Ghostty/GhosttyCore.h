#pragma once

// libghostty's VT core (ghostty-vt.wasm, compiled to C by wasm2c) as a
// TerminalEmulator. Each core has its own wasm instance. The runtime keeps its
// trap state in process globals, so a core must only ever be called from the
// emulation thread; every call is guarded, and a trap replaces the instance
// with a fresh one (an empty screen) instead of crashing.
//
// Memory. The core's linear memory only grows: output that combines very many
// distinct styles grows it by tens of MB per MB, and freeing a terminal inside
// an instance gives nothing back. Past a bound the core moves its screen and
// history into a fresh instance (re-emitted as text with SGR) and frees the
// old one, so memory returns.

#include "Platform/Terminal/TerminalCore.h"

#include <chrono>
#include <memory>

namespace lindric {

struct GhosttyCoreOptions {
    size_t scrollbackBytes = 4u << 20;   // the VT core counts its history in bytes
    size_t memoryBound = 48u << 20;      // renew the instance past this much memory
    // Renew also when one write of output takes longer than this: pages that
    // hold very many distinct styles make the core slow down sharply, and the
    // emulation thread serves every terminal.
    std::chrono::milliseconds slowWrite{40};
};

class GhosttyCore final : public TerminalEmulator {
public:
    GhosttyCore(int columns, int rows, GhosttyCoreOptions options = {});
    ~GhosttyCore() override;

    bool feed(const char *data, size_t size) override;
    void resize(int columns, int rows) override;
    int columns() const override { return m_columns; }
    int rows() const override { return m_rows; }
    int scrollbackLines() override;
    TerminalModes modes() override;
    void snapshot(TerminalSnapshot &out, int scrollOffset, bool full) override;
    void line(int index, TerminalRow &out) override;
    QByteArray takeResponses() override;
    QByteArray encodeKey(const TerminalKeyEvent &event) override;
    void setKittyKeyboardFlags(uint8_t flags) override;
    void setModifyOtherKeys(bool on) override;
    void setOpenLink(const QString &uri) override;
    int modeState(int mode, bool ansi) override;
    size_t memoryUsage() const override;

    // Makes the instance trap as a fault inside the core would (for tests of
    // the recovery): the next call finds a fresh, empty screen.
    void trapForTesting();

    // How many times the instance was renewed (memory) or reset (a trap).
    int renewals() const;
    int resets() const;

private:
    struct Instance;
    std::unique_ptr<Instance> makeInstance(int columns, int rows);
    void renew(bool plainHistory);
    void recover();
    QByteArray reemit(bool plainHistory);

    std::unique_ptr<Instance> m_instance;
    GhosttyCoreOptions m_options;
    int m_columns;
    int m_rows;
    uint8_t m_kittyFlags = 0;
    bool m_modifyOtherKeys = false;
    int m_renewals = 0;
    int m_resets = 0;
    int m_lastOffset = -1;
    size_t m_bound;
};

} // namespace lindric
