/*
 * Classifies raw typed bytes by testing the most decisive rule first. Return detection scans the
 * whole chunk, while the other rules look at its length and its beginning.
 */
#include "AgentKit/Terminal/PromptEdit.h"

#include <algorithm>

namespace lindric {

namespace {
// The span borrows the array's memory, so it must not outlive it.
std::span<const uint8_t> view(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
}
} // namespace

bool containsReturn(std::span<const uint8_t> bytes)
{
    if (std::find(bytes.begin(), bytes.end(), uint8_t(13)) != bytes.end())
        return true;
    if (bytes.size() < 5)
        return false;
    // Looks at five bytes from each position, so ESC [ 1 3 ; 2 u matches wherever it stands in the
    // chunk.
    for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
        if (bytes[i] == 27 && bytes[i + 1] == '[' && bytes[i + 2] == '1' && bytes[i + 3] == '3'
            && (bytes[i + 4] == ';' || bytes[i + 4] == 'u'))
            return true;
    }
    return false;
}

bool containsReturn(const QByteArray &bytes)
{
    return containsReturn(view(bytes));
}

std::optional<PromptEdit> promptEdit(std::span<const uint8_t> bytes)
{
    if (containsReturn(bytes))
        return PromptEdit::submit;
    if (bytes.empty())
        return std::nullopt;
    // Bytes 3 and 21 clear only when alone; 3 followed by "a" is type.
    if (bytes.size() == 1 && (bytes[0] == 3 || bytes[0] == 21))
        return PromptEdit::clear;
    if (bytes[0] != 27)
        return PromptEdit::type;
    static constexpr uint8_t pasteStart[] = {27, '[', '2', '0', '0', '~'};
    if (bytes.size() >= sizeof pasteStart && std::equal(std::begin(pasteStart), std::end(pasteStart), bytes.begin()))
        return PromptEdit::type;
    // Other escape sequences, such as ESC [ A for the up arrow, end here.
    return std::nullopt;
}

std::optional<PromptEdit> promptEdit(const QByteArray &bytes)
{
    return promptEdit(view(bytes));
}

} // namespace lindric
