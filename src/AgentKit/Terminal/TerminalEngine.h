#pragma once

#include <QString>

#include <array>
#include <optional>

namespace lindric {

// Which engine new terminals use.
enum class TerminalEngine {
    vtTerm,   // "vtterm": the VT engine on libvterm
    ghostty,  // "ghostty": the libghostty engine, the default
};

namespace TerminalEngines {
constexpr std::array<TerminalEngine, 2> allCases{TerminalEngine::vtTerm, TerminalEngine::ghostty};
QString rawValue(TerminalEngine engine);
std::optional<TerminalEngine> fromRaw(const QString &raw);
// The user default "TerminalEngine", read afresh each time; ghostty when it is
// missing or names no engine.
TerminalEngine current();
} // namespace TerminalEngines

inline QString rawValue(TerminalEngine engine) { return TerminalEngines::rawValue(engine); }

} // namespace lindric
