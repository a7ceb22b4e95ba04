#pragma once
// Small file-system steps shared by the readers and writers of the exchange
// folders. Internal to AgentKit.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <sys/types.h>

namespace lindric::FileDrop {

// A UUID written as 36 characters with hyphens, hexadecimal digits in any case.
std::optional<QUuid> strictUuid(QStringView text);

// Writes `bytes` to the hidden file `hiddenName` in `folder` (replacing any entry
// of that name), gives it `mode` and renames it to `finalName` in one step, so
// readers of the folder never see a partial file. On failure the hidden file is
// removed and the errno of the failing step is returned; 0 on success.
int writeAtomically(const QString &folder, const QString &hiddenName, const QString &finalName,
                    const QByteArray &bytes, mode_t mode);

// Removes a directory entry without following it: a file or a link is unlinked,
// an empty folder is removed. Errors are ignored.
void removeEntry(const QString &path);

// Removes `path` when the object goes out of scope, unless released.
class RemoveOnExit {
public:
    explicit RemoveOnExit(QString path) : m_path(std::move(path)) {}
    ~RemoveOnExit() { removeEntry(m_path); }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

private:
    QString m_path;
};

} // namespace lindric::FileDrop
