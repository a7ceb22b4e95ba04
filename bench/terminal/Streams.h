#pragma once

// Deterministic output streams shaped like what agents print.

#include <QByteArray>

#include <functional>

namespace bench {
QByteArray plainText(size_t bytes);       // lines of prose and code
QByteArray sgr16(size_t bytes);           // 16-colour SGR spans, as compilers and test runners colour
QByteArray tuiRedraw(size_t bytes);       // cursor moves, erases, 256/truecolour spans in a few dozen styles
QByteArray styleDiverse(size_t bytes);    // a new random truecolour for every character

// The benchmarks' four streams by index (plain, sgr16, tui, style-diverse), 8 MB each,
// made once and kept.
const QByteArray &stream(int which);
const char *streamName(int which);
// Hands the data over in pieces of the size one PTY read gives the core.
void feedChunks(const QByteArray &data, const std::function<void(const char *, size_t)> &feed);
} // namespace bench
