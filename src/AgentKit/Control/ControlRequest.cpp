/*
 * Takes in the request files posted by the helper and writes the reply files. take judges the name
 * first, then reads a bounded body and splits it into fields. A request that is too big still
 * comes back, with `problem` set, because its name already says whom to answer; a bad name or a
 * malformed body gives nothing. The reply ID from the request's name becomes the name of the reply
 * file, which ties the two together.
 */
#include "AgentKit/Control/ControlRequest.h"

#include "AgentKit/Control/FileDrop.h"
#include "AgentKit/Control/SmallFile.h"

#include <QFileInfo>
#include <QHashFunctions>

namespace lindric {

namespace {

QString tooLongProblem()
{
    return QStringLiteral("That command is too long: keep it under %1 KB.")
        .arg(ControlRequest::maxBodyBytes / 1024);
}

QString tooManyWordsProblem()
{
    return QStringLiteral("That command has more than %1 words. Put the task in quotes.")
        .arg(ControlRequest::maxArguments);
}

} // namespace

bool ControlRequest::isReplyID(QStringView piece)
{
    // Every accepted character is a single ASCII code point, so characters and
    // user-perceived characters count the same here.
    if (piece.size() < 8 || piece.size() > 64)
        return false;
    for (const QChar c : piece) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<ControlRequest> ControlRequest::take(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // This must come before the removal guard: a hidden entry may be a file still being written
    // under its temporary name, as writeAtomically does.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    // From here every return removes the file, so a malformed request isn't met again. The removal
    // runs at scope exit, after the body has been read.
    FileDrop::RemoveOnExit removal(path);

    // Empty parts are kept so that a missing piece shows: "x..request" has three parts and fails
    // on the empty reply ID, while an extra dot gives four.
    const QStringList parts = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 3 || parts[2] != QLatin1String("request"))
        return std::nullopt;
    const std::optional<QUuid> caller = FileDrop::strictUuid(parts[0]);
    if (!caller || !isReplyID(parts[1]))
        return std::nullopt;

    ControlRequest request;
    request.callerID = *caller;
    request.replyID = parts[1];

    // Both IDs are already set, and the read stores postedAt before it judges the size, so the
    // too-large case returns a request that can be answered.
    const SmallFile::Read read = SmallFile::read(path, maxBodyBytes, &request.postedAt);
    switch (read.kind) {
    case SmallFile::Read::Kind::unreadable:
        return std::nullopt;
    case SmallFile::Read::Kind::tooLarge:
        request.problem = tooLongProblem();
        return request;
    case SmallFile::Read::Kind::data:
        break;
    }

    // Each field ends in NUL, so a whole body leaves an empty last piece: "/tmp\0pin\0this\0"
    // splits into four. A body cut off inside a field leaves text there and is refused.
    QList<QByteArray> pieces = read.bytes.split('\0');
    if (pieces.size() < 2 || !pieces.last().isEmpty())
        return std::nullopt;
    pieces.removeLast();

    request.directory = QString::fromUtf8(pieces.first());
    // The first piece is the directory and doesn't count as an argument, so 65 pieces still pass.
    if (pieces.size() - 1 > maxArguments) {
        request.problem = tooManyWordsProblem();
        return request;
    }
    request.arguments.reserve(pieces.size() - 1);
    for (qsizetype i = 1; i < pieces.size(); ++i)
        request.arguments.append(QString::fromUtf8(pieces[i]));
    return request;
}

QByteArray ControlRequest::replyContent(const QString &text, bool failed)
{
    QByteArray content = failed ? QByteArrayLiteral("1\n") : QByteArrayLiteral("0\n");
    content += text.toUtf8();
    // "done" becomes "0\ndone\n" on success, while an empty text leaves the exit code line alone.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        content += '\n';
    return content;
}

void ControlRequest::reply(const QString &text, bool failed, const QString &repliesFolder) const
{
    // The identifier was checked when the request was read; a request made by
    // hand with another name must not write outside the folder.
    if (!isReplyID(replyID))
        return;
    FileDrop::writeAtomically(repliesFolder, QLatin1Char('.') + replyID, replyID,
                              replyContent(text, failed), 0600);
}

size_t ControlRequest::hash(size_t seed) const noexcept
{
    // postedAt is left out although equality compares it; equal requests still hash alike, and two
    // that differ only in time merely collide.
    return qHashMulti(seed, callerID, replyID, directory, arguments, problem.has_value(),
                      problem.value_or(QString()));
}

} // namespace lindric
