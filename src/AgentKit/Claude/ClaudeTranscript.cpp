#include "AgentKit/Claude/ClaudeTranscript.h"

#include "AgentKit/Claude/PositionedFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric::ClaudeTranscript {

namespace {

constexpr std::string_view titleMarker = "\"custom-title\"";
constexpr std::string_view remoteControlMarker = "\"bridge";

// Bytes read at a time while walking a transcript backwards. A line longer than
// this (a pasted image, say) makes the window grow until it holds the line, up
// to longestLine: a longer line is passed over unread, since the records looked
// for are short.
constexpr qint64 windowSize = 1 << 20;
constexpr qint64 endProbeSize = 64 << 10;
constexpr qint64 longestLine = 16 << 20;
// A read looks at no more than the newest this many bytes past its offset.
constexpr qint64 scanLimit = qint64(256) << 20;

std::optional<QJsonObject> parsedObject(QByteArrayView bytes)
{
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), bytes.size());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

template <typename Match>
auto lastRecord(QByteArrayView data, qsizetype lower, qsizetype upper, std::string_view marker,
                Match match) -> decltype(match(QJsonObject()))
{
    lower = std::clamp<qsizetype>(lower, 0, data.size());
    upper = std::clamp<qsizetype>(upper, lower, data.size());
    const char *bytes = data.data();
    const std::boyer_moore_horspool_searcher searcher(marker.rbegin(), marker.rend());
    qsizetype bound = upper;
    while (bound - lower >= qsizetype(marker.size())) {
        // The last occurrence: a forward search over the bytes reversed.
        const std::reverse_iterator<const char *> first(bytes + bound), last(bytes + lower);
        const auto found = std::search(first, last, searcher);
        if (found == last)
            return std::nullopt;
        const qsizetype occurrence = qsizetype(found.base() - bytes) - qsizetype(marker.size());
        qsizetype lineStart = lower;
        if (occurrence > lower) {
            if (auto nl = static_cast<const char *>(::memrchr(bytes + lower, '\n', size_t(occurrence - lower))))
                lineStart = qsizetype(nl - bytes) + 1;
        }
        const qsizetype afterMarker = occurrence + qsizetype(marker.size());
        qsizetype lineEnd = upper;
        if (afterMarker < upper) {
            if (auto nl = static_cast<const char *>(::memchr(bytes + afterMarker, '\n', size_t(upper - afterMarker))))
                lineEnd = qsizetype(nl - bytes);
        }
        if (const auto object = parsedObject(data.sliced(lineStart, lineEnd - lineStart))) {
            if (auto value = match(*object))
                return value;
        }
        bound = lineStart;
    }
    return std::nullopt;
}

std::optional<QString> titleOf(const QJsonObject &record)
{
    if (record.value(u"type").toString() != u"custom-title")
        return std::nullopt;
    const QJsonValue title = record.value(u"customTitle");
    if (!title.isString())
        return std::nullopt;
    const QString trimmed = title.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<bool> remoteControlOf(const QJsonObject &record)
{
    const QString type = record.value(u"type").toString();
    if (type == u"system" && record.value(u"subtype").toString() == u"bridge_status")
        return true;
    if (type == u"bridge-session") {
        const QJsonValue id = record.value(u"bridgeSessionId");
        if (id.isString() && id.toString().isEmpty())
            return false;
    }
    return std::nullopt;
}

using claude_detail::PositionedFile;

// The offset just after the last "\n" between floor and upper, or nothing
// when there is none there (or a read failed: then also failed is set).
std::optional<qint64> lastBreakBefore(const PositionedFile &file, qint64 floor, qint64 upper, bool &failed)
{
    QByteArray buffer;
    while (upper > floor) {
        const qint64 lower = std::max<qint64>(floor, upper - endProbeSize);
        if (!file.readExactly(lower, upper - lower, buffer)) {
            failed = true;
            return std::nullopt;
        }
        if (auto nl = static_cast<const char *>(::memrchr(buffer.constData(), '\n', size_t(buffer.size()))))
            return lower + qint64(nl - buffer.constData()) + 1;
        upper = lower;
    }
    return std::nullopt;
}

// The offset just after the last "\n" of the first size bytes, 0 when there is
// none; nothing when a read fails or no line ends in the newest scanLimit bytes.
std::optional<qint64> lineEnd(const PositionedFile &file, qint64 size)
{
    const qint64 floor = std::max<qint64>(0, size - scanLimit);
    bool failed = false;
    if (const auto end = lastBreakBefore(file, floor, size, failed))
        return end;
    if (failed || floor > 0)
        return std::nullopt;
    return 0;
}

// Hands search() the lines from lower up to upper in line-aligned windows, newest
// window first, until it answers true. False when a read failed. When lower is
// not known to start a line, the line it falls in is left out.
template <typename Search>
bool searchBackwards(const PositionedFile &file, qint64 lower, bool lowerStartsLine, qint64 upper, Search search)
{
    QByteArray buffer;
    qint64 top = upper;
    while (top > lower) {
        qint64 window = windowSize;
        qint64 bottom = 0;
        qsizetype start = 0;
        bool skipLine = false;
        while (true) {
            bottom = std::max(lower, top - window);
            if (!file.readExactly(bottom, top - bottom, buffer))
                return false;
            if (bottom == lower && lowerStartsLine) {
                start = 0;
                break;
            }
            // The window's first line may begin before it: start after its first
            // "\n" other than the one that ends the window.
            auto nl = static_cast<const char *>(::memchr(buffer.constData(), '\n', size_t(buffer.size() - 1)));
            if (nl) {
                start = qsizetype(nl - buffer.constData()) + 1;
                break;
            }
            if (bottom == lower)
                return true; // only the partial line at lower is left
            if (window >= longestLine) {
                skipLine = true;
                break;
            }
            window *= 2;
        }
        if (skipLine) {
            // Too long to hold: find where it begins and go on below it.
            bool failed = false;
            const auto lineStart = lastBreakBefore(file, lower, bottom, failed);
            if (failed)
                return false;
            if (!lineStart)
                return true; // the long line reaches below lower
            top = *lineStart;
            continue;
        }
        if (search(QByteArrayView(buffer), start, buffer.size()))
            return true;
        top = bottom + start;
    }
    return true;
}

struct Wanted {
    bool title = false;
    bool remoteControl = false;
};

Changes read(const QString &path, qint64 from, Wanted wanted)
{
    Changes failed{std::nullopt, std::nullopt, from};
    // The path comes from an event file that any process of the user can
    // write: follow only absolute paths to regular files.
    if (!QDir::isAbsolutePath(path))
        return failed;
    const PositionedFile file(path, PositionedFile::Accept::regularFileOnly);
    if (!file.isOpen())
        return failed;
    const auto size = file.size();
    if (!size)
        return failed;
    const auto end = lineEnd(file, *size);
    if (!end)
        return failed;
    const qint64 start = std::clamp<qint64>(from, 0, *end);
    const qint64 lower = std::max(start, *end - scanLimit);

    Changes result{std::nullopt, std::nullopt, *end};
    const bool complete =
        searchBackwards(file, lower, lower == start, *end, [&](QByteArrayView bytes, qsizetype lo, qsizetype hi) {
            if (wanted.title && !result.title)
                result.title = lastTitle(bytes, lo, hi);
            if (wanted.remoteControl && !result.remoteControl)
                result.remoteControl = lastRemoteControl(bytes, lo, hi);
            return (!wanted.title || result.title) && (!wanted.remoteControl || result.remoteControl);
        });
    return complete ? result : failed;
}

} // namespace

std::optional<QString> lastTitle(QByteArrayView data, qsizetype lower, qsizetype upper)
{
    return lastRecord(data, lower, upper, titleMarker, titleOf);
}

std::optional<bool> lastRemoteControl(QByteArrayView data, qsizetype lower, qsizetype upper)
{
    return lastRecord(data, lower, upper, remoteControlMarker, remoteControlOf);
}

Changes changes(const QString &path, qint64 from)
{
    return read(path, from, {true, true});
}

RemoteControlRead remoteControl(const QString &path, qint64 from)
{
    const Changes found = read(path, from, {false, true});
    return {found.remoteControl, found.end};
}

qint64 end(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return 0;
    const PositionedFile file(path, PositionedFile::Accept::regularFileOnly);
    const auto size = file.isOpen() ? file.size() : std::nullopt;
    if (!size)
        return 0;
    return lineEnd(file, *size).value_or(0);
}

TitleRead customTitle(const QString &path, qint64 from)
{
    const Changes found = read(path, from, {true, false});
    return {found.title, found.end};
}

} // namespace lindric::ClaudeTranscript
