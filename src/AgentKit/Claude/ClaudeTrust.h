#pragma once

#include <QString>

namespace lindric::ClaudeTrust {

// Claude Code's global configuration file, ~/.claude.json (worked out on first use).
QString configFile();

// Whether Claude Code trusts the folder at path, or one of its ancestors up to and
// including "/", according to the configuration file at config: some folder on the
// way up carries hasTrustDialogAccepted = true under "projects". Paths are compared
// as text after removing "." and ".."; then, when links lead elsewhere, the
// same walk is made from the path with every link resolved, since Claude Code
// records the physical path of the folder it runs in. A missing or
// malformed file means not trusted. The file is only read, never written, and
// parsed again only when it changed (its size, times or inode), so many launches
// at once read a large file once. Safe on any thread.
bool isTrusted(const QString &path, const QString &config);

} // namespace lindric::ClaudeTrust
