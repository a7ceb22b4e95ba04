/*
 * Translates between engines and their stored names, and turns the user's setting into an engine,
 * with a fallback so that current() has an answer for any text.
 */
#include "AgentKit/Terminal/TerminalEngine.h"

#include "Platform/Defaults/Defaults.h"

namespace lindric {

QString TerminalEngines::rawValue(TerminalEngine engine)
{
    switch (engine) {
    case TerminalEngine::vtTerm:
        return QStringLiteral("vtterm");
    case TerminalEngine::ghostty:
        return QStringLiteral("ghostty");
    }
    return QStringLiteral("ghostty");
}

std::optional<TerminalEngine> TerminalEngines::fromRaw(const QString &raw)
{
    // Searching through rawValue() keeps the spellings in one place; the match is exact, so
    // "Ghostty" finds nothing.
    for (TerminalEngine e : allCases)
        if (TerminalEngines::rawValue(e) == raw)
            return e;
    return std::nullopt;
}

TerminalEngine TerminalEngines::current()
{
    const std::optional<QString> raw = Defaults::standard().string(QStringLiteral("TerminalEngine"));
    if (!raw)
        return TerminalEngine::ghostty;
    return fromRaw(*raw).value_or(TerminalEngine::ghostty);
}

} // namespace lindric
