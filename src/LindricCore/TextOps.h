#pragma once
// Text operations shared by several parts of the application.

#include <QString>
#include <QStringList>

namespace lindric {

// A short, lower-case, hyphenated name for a folder or branch made from a
// title: its first five words (letters and numbers of any script, diacritics
// removed) joined by "-"; "idea" when the title has no word at all.
QString slugified(const QString &title);

// One word for a POSIX shell that the shell reads back as exactly `text`.
QString shellQuoted(const QString &text);

// Full lower-casing with diacritics removed (NFD, non-spacing marks dropped, NFC).
QString foldedText(const QString &text);

// The words of `text` after folding: runs of user-perceived characters whose
// first code point is alphabetic or has a numeric type; everything else
// separates words. Empty words are dropped.
QStringList foldedWords(const QString &text);

} // namespace lindric
