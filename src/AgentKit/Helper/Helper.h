#pragma once

#include "LindricCore/AppPaths.h"

#include <QByteArray>
#include <QString>

#include <expected>

namespace lindric {

// A failure while installing the helper: the file-system call that failed.
struct HelperError {
    QString path; // what was being made
    int code = 0; // the system's error number

    QString description() const;
    bool operator==(const HelperError &) const = default;
};

// The `vask` command through which agents talk to the application, and Claude
// Code's hook settings that call it.
namespace Helper {

// How long the helper waits for a reply: `replyLooks` looks, `replyPause`
// seconds apart (the text is handed to sleep(1)).
struct ReplyWait {
    int replyLooks = 300;
    QString replyPause = QStringLiteral("0.05");
    bool operator==(const ReplyWait &) const = default;
};

// The full text of the helper script as the application installs it.
const QString &script();

// The script with another reply wait; the installed script uses the default.
QString scriptText(const ReplyWait &wait);

// Writes bin/vask (0755, atomically), the link bin/lindric -> vask and the Claude
// hook settings, creating the data folder's bin, inbox, requests, replies and
// hooks folders (the exchange folders with mode 0700). Stops at the first failure.
std::expected<void, HelperError> install(const AppPaths &paths);

// Makes bin/lindric a symbolic link to the relative name "vask", replacing
// whatever had that name in one step.
std::expected<void, HelperError> linkLegacyName(const AppPaths &paths);

// The bytes of hooks/claude-settings.json for a helper at `helper` (absolute).
QByteArray claudeSettings(const QString &helper);

} // namespace Helper

} // namespace lindric
