#pragma once

// libghostty's VT core (ghostty-vt.wasm, compiled to C by wasm2c) as a
// TerminalEmulator. Each core has its own wasm instance. The runtime keeps its
// trap state in process globals, so a core must only ever be called from the
// emulation thread; every call is guarded, and a trap replaces the instance
// with a fresh one (an empty screen) instead of crashing. Every copy between
// the host and the instance's memory is checked against the memory's size; a
// copy that would leave it counts as a fault of the instance.
//
// Memory. The core's linear memory only grows: output that combines very many
// distinct styles grows it by tens of MB per MB, and freeing a terminal inside
// an instance gives nothing back. Past a bound the core moves everything the
// user sees into a fresh instance and frees the old one, so memory returns:
// history with its styles (as text only when it holds so many distinct
// styles that the fresh instance would be slow or big again), both screens,
// the scroll region, the modes, the pen and the cursor.

#include "Platform/Terminal/TerminalCore.h"

#include <chrono>
#include <functional>
#include <memory>

namespace lindric {

struct GhosttyCoreOptions {
    // Lines of history kept at least, at any width (the VT core counts its
    // history in bytes: the bytes follow the width).
    int scrollbackLines = 10000;
    size_t memoryBound = 48u << 20;  // renew the instance past this much memory
    // Renew also when one write of output costs the core more CPU time than
    // this: pages that hold very many distinct styles make the core slow down
    // sharply. Measured on the calling thread's CPU clock, so a busy machine
    // does not count; and never twice for the same content.
    std::chrono::milliseconds slowWrite{40};
    // The CPU clock a write is measured with; empty: the calling thread's.
    std::function<std::chrono::nanoseconds()> cpuClock;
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
    // For tests of the recovery: the `calls`-th call into the instance from
    // now on traps (1: the next one; 0: none). Returns how many calls the
    // previous request still had to go (0: it trapped, or there was none).
    int trapAfterCallsForTesting(int calls);
    // For tests of the host's bounds checks: the instance's input buffer is
    // said to lie beyond the end of its memory, so copying output into it
    // would write past the end.
    void misplaceInputForTesting();
    // Moves everything into a fresh instance now, as past the memory bound.
    void renewForTesting();

    // How many times the instance was renewed (memory) or reset (a trap).
    int renewals() const;
    int resets() const;

private:
    struct Instance;
    struct Carried;
    std::unique_ptr<Instance> makeInstance(int columns, int rows);
    void renew();
    void recover();
    bool capture(Carried &out);
    bool writeAll(Instance *p, const QByteArray &bytes);
    bool viewportBuffer(Instance *p);
    const uint8_t *viewportCells(Instance *p);
    const uint8_t *fetchViewport(Instance *p);
    bool probeState(Instance *p, TerminalCell &pen, int &top, int &bottom);
    bool screenGraphemes(Instance *p, int screenRow, TerminalRow &row);
    bool readScreen(Instance *p, std::vector<TerminalRow> &rows);
    bool readHistory(Instance *p, int index, int history, TerminalRow &out, bool update = true);
    bool readLine(int index, TerminalRow &out);
    std::chrono::nanoseconds cpuNow() const;
    template <typename F>
    bool guarded(F &&work);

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
    // Output fed since the last renewal, and how much must follow before a
    // slow write may renew again.
    size_t m_fedSinceRenewal = 0;
    size_t m_renewalSpacing = 0;
    int m_trapCountdown = 0;
    bool m_retrying = false;
};

} // namespace lindric
