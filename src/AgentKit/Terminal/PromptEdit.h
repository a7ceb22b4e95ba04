#pragma once

// What a chunk of the user's typing did to the agent's prompt line.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>

namespace lindric {

enum class PromptEdit { submit, type, clear };

// The edit a typed chunk makes, if any (rules in order, first match wins):
// submit when it holds a carriage return or the extended-keyboard Return
// (ESC [ 1 3 followed by ";" or "u"); none when empty; clear for a lone
// Control-C or Control-U; type when it does not begin with ESC, or begins
// with the bracketed-paste start; otherwise none.
std::optional<PromptEdit> promptEdit(std::span<const uint8_t> bytes);
std::optional<PromptEdit> promptEdit(const QByteArray &bytes);

// Whether the chunk holds a Return (rule 1 above).
bool containsReturn(std::span<const uint8_t> bytes);
bool containsReturn(const QByteArray &bytes);

} // namespace lindric
