// Following Claude transcripts for renames, and naming blank sessions.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::watchTranscript(const QString &, const QUuid &) {}

void Library::followRename(const QUuid &, std::vector<std::chrono::milliseconds>) {}

void Library::nameBlankSession(const QUuid &, const QString &) {}

} // namespace lindric
