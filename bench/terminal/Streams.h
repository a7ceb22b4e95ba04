#pragma once

// Deterministic output streams shaped like what agents print.

#include <QByteArray>

namespace bench {
QByteArray plainText(size_t bytes);       // lines of prose and code
QByteArray sgr16(size_t bytes);           // 16-colour SGR spans, as compilers and test runners colour
QByteArray tuiRedraw(size_t bytes);       // cursor moves, erases, 256/truecolour spans in a few dozen styles
QByteArray styleDiverse(size_t bytes);    // a new random truecolour for every character
} // namespace bench
