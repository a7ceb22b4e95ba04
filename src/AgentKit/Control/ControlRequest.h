#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <optional>

namespace lindric {

// One command sent by the `vask` helper, read from a request file
// "<caller UUID>.<reply id>.request" whose body is NUL-terminated fields: the
// helper's current directory, then each argument.
struct ControlRequest {
    // Limits shared with the helper script.
    static constexpr qint64 maxBodyBytes = 65536;
    static constexpr int maxArguments = 64;

    QUuid callerID;                 // the idea whose session ran the helper
    QString replyID;                // the reply file's name
    QString directory;              // the helper's directory; empty when the request was too long
    QStringList arguments;          // command word first; empty when there is a problem
    std::optional<QString> problem; // a finished message when the request is unusable
    QDateTime postedAt;             // the file's modification time: when the helper posted it

    bool operator==(const ControlRequest &) const = default;

    // Reads and removes one request file. Hidden names are left alone and give
    // nothing; every other file is removed whatever it held. Gives nothing for a
    // name that is no request or a malformed body, and a request with `problem`
    // set for one that is too big. Safe on any thread.
    static std::optional<ControlRequest> take(const QString &path);

    // Writes this request's reply into `repliesFolder`: the exit code line ("1"
    // when failed, else "0"), then the text, ending in a newline when not empty.
    // The file appears whole or not at all; failures are not reported.
    void reply(const QString &text, bool failed, const QString &repliesFolder) const;

    // 8 to 64 characters, each an ASCII letter, digit or "-".
    static bool isReplyID(QStringView piece);

    // The bytes of a reply file.
    static QByteArray replyContent(const QString &text, bool failed);

    friend size_t qHash(const ControlRequest &request, size_t seed = 0) noexcept { return request.hash(seed); }

private:
    size_t hash(size_t seed) const noexcept;
};

} // namespace lindric
