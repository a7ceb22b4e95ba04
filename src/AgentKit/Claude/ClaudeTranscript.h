#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace lindric::ClaudeTranscript {

// Claude Code appends one JSON object per line to a conversation's transcript.
// These readers find the newest custom title and the newest remote-control state
// among the whole lines that begin at or after a byte offset, and hand back the
// offset to pass next time (just after the last "\n", or 0). Bytes after the last
// "\n" are a line still being written and are left for the following read.
//
// The file is read with positioned reads, backwards from its last line break, so
// a read touches only as many lines as it needs and a file truncated or replaced
// meanwhile never takes the process down. Only absolute paths to regular files
// are read (a FIFO or a device is refused without blocking); a line longer than
// 16 MiB is passed over unread, and a read looks at most at the newest 256 MiB
// past its offset. A read that fails gives no results and the offset it was given.

struct Changes {
    std::optional<QString> title;
    std::optional<bool> remoteControl;
    qint64 end = 0;
    bool operator==(const Changes &) const = default;
};

struct RemoteControlRead {
    std::optional<bool> isOn;
    qint64 end = 0;
    bool operator==(const RemoteControlRead &) const = default;
};

struct TitleRead {
    std::optional<QString> title;
    qint64 end = 0;
    bool operator==(const TitleRead &) const = default;
};

Changes changes(const QString &path, qint64 from);
RemoteControlRead remoteControl(const QString &path, qint64 from);
TitleRead customTitle(const QString &path, qint64 from);

// The offset just after the file's last "\n" (0 when none, or unreadable),
// found without reading lines: a mark before new lines are awaited.
qint64 end(const QString &path);

// Backward searches over bytes already in memory, over the lines between lower
// and upper (upper excluded). Nothing when no line in that range decides.
std::optional<QString> lastTitle(QByteArrayView data, qsizetype lower, qsizetype upper);
std::optional<bool> lastRemoteControl(QByteArrayView data, qsizetype lower, qsizetype upper);

} // namespace lindric::ClaudeTranscript
