/*
 * Lists Claude conversations by joining three sources under one home folder: the history file, the
 * files of running sessions, and the transcripts. The public methods queue their work on a pool of
 * one thread, so the Worker's caches need no lock. The history is read incrementally, parsed in
 * pieces on a second pool and folded back in file order. recentNow joins the sources, filters and
 * sorts the entries, and looks up titles only for those that pass its checks.
 */
#include "AgentKit/Claude/ClaudeConversationIndex.h"

#include "AgentKit/Claude/ClaudeTranscript.h"
#include "AgentKit/Claude/PositionedFile.h"
#include "LindricCore/Awaited.h"
#include "Platform/ProcessInfo/ProcessInfo.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric {

// Equal values must hash equally: a field may be left out here, but one that equality ignores must
// not be added.
size_t qHash(const ClaudeConversation &c, size_t seed) noexcept
{
    return qHashMulti(seed, c.id, c.folder, c.title, c.firstPrompt, c.lastUsed, c.isRunningElsewhere);
}

namespace {

// How much of a transcript's end is searched for a title, 1 MiB.
constexpr qint64 tailSize = 1 << 20;

using claude_detail::PositionedFile;

// Gives nothing for malformed JSON and for valid JSON that is not an object, such as an array. The
// bytes are wrapped without a copy, so they must stay alive during the call.
std::optional<QJsonObject> jsonObject(QByteArrayView bytes)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

using Folded = QHash<QString, ClaudeConversationIndex::HistoryEntry>;

// Text such as "/clear" is a command and does not count as a prompt, so fold() lets a later prompt
// replace it.
bool isCommandOrEmpty(const QString &text)
{
    return text.isEmpty() || text.startsWith(u'/');
}

// One usable line of the history file.
struct HistoryLine {
    QString session;
    QString project;
    QDateTime time;
    QString display;
};

// A line is dropped when its session, absolute project path or numeric timestamp is missing. A
// missing display text is accepted and becomes empty.
std::optional<HistoryLine> parsedHistoryLine(QByteArrayView line)
{
    const auto object = jsonObject(line);
    if (!object)
        return std::nullopt;
    const QJsonValue sessionValue = object->value(u"sessionId");
    const QJsonValue projectValue = object->value(u"project");
    const QJsonValue timeValue = object->value(u"timestamp");
    if (!sessionValue.isString() || !projectValue.isString() || !timeValue.isDouble())
        return std::nullopt;
    QString session = sessionValue.toString();
    QString project = projectValue.toString();
    if (session.isEmpty() || !project.startsWith(u'/'))
        return std::nullopt;
    const double milliseconds = timeValue.toDouble();
    // Rounding infinity or NaN to an integer has no defined result, so they are refused first.
    if (!std::isfinite(milliseconds))
        return std::nullopt;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC);
    const QJsonValue displayValue = object->value(u"display");
    QString display = displayValue.isString() ? displayValue.toString().trimmed() : QString();
    return HistoryLine{std::move(session), std::move(project), time, std::move(display)};
}

// Folds one history line into the entries, in file order.
void fold(Folded &entries, const HistoryLine &line)
{
    auto found = entries.find(line.session);
    if (found == entries.end()) {
        // The first line of a session sets every field, even when its text is a command or empty.
        entries.insert(line.session, {line.session, line.project, line.display, line.time});
        return;
    }
    auto &entry = *found;
    // The latest time wins, so a line that is out of order cannot move it back.
    if (line.time > entry.lastUsed)
        entry.lastUsed = line.time;
    // The folder follows the last line in the file, whatever its time, which is why lines must be
    // folded in file order.
    entry.folder = line.project;
    // The texts "/init", "Fix the build", "Run the tests" leave "Fix the build": the first real
    // prompt replaces a command and then stays.
    if (isCommandOrEmpty(entry.firstPrompt) && !isCommandOrEmpty(line.display))
        entry.firstPrompt = line.display;
}

// Returns the usable lines in order, including a last one without its line break. It runs on
// several threads at once, so it must touch nothing but its argument.
QList<HistoryLine> parsedHistoryLines(QByteArrayView bytes)
{
    QList<HistoryLine> parsed;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const auto nl = static_cast<const char *>(::memchr(bytes.data() + start, '\n', size_t(bytes.size() - start)));
        const qsizetype stop = nl ? qsizetype(nl - bytes.data()) : bytes.size();
        if (stop > start) {
            if (auto line = parsedHistoryLine(bytes.sliced(start, stop - start)))
                parsed.append(std::move(*line));
        }
        // Steps over the line break. For "a\n\nb" the starts are 0, 2 and 3; the one at 2 is an
        // empty line and is skipped, and the next start, 5, ends the loop.
        start = stop + 1;
    }
    return parsed;
}

// Parsing is most of the cost of a long history: parse pieces of it in
// parallel on `parsers`, then fold the lines in file order.
void foldLines(Folded &entries, QByteArrayView bytes, QThreadPool *parsers)
{
    constexpr qsizetype piece = 256 << 10;
    // Up to 512 KiB is parsed on the calling thread, without handing pieces to the pool.
    if (bytes.size() <= 2 * piece) {
        for (const HistoryLine &line : parsedHistoryLines(bytes))
            fold(entries, line);
        return;
    }
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype stop = std::min(bytes.size(), start + piece);
        if (stop < bytes.size()) {
            // Extends the piece to the end of the line it would cut. If the first break at or
            // after offset 262144 is at 262200, the piece stops at 262201 and the next one begins
            // with a whole line.
            const auto nl = static_cast<const char *>(::memchr(bytes.data() + stop, '\n', size_t(bytes.size() - stop)));
            stop = nl ? qsizetype(nl - bytes.data()) + 1 : bytes.size();
        }
        pieces.append(bytes.sliced(start, stop - start));
        start = stop;
    }
    // Blocks until all pieces are parsed, so the views into bytes stay valid, and returns the
    // results in the order of the pieces.
    const QList<QList<HistoryLine>> parsed = QtConcurrent::blockingMapped(parsers, pieces, parsedHistoryLines);
    for (const QList<HistoryLine> &lines : parsed)
        for (const HistoryLine &line : lines)
            fold(entries, line);
}

// All these breaks fit in one UTF-16 unit, so a caller may test unit by unit; half of a surrogate
// pair never matches.
bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Reduces a path to its letters, digits and combining marks: "/home/me/my-app" and
// "-home-me-my-app" both give "homememyapp". Going through UCS-4 keeps letters that take two
// UTF-16 units.
QString keptAlphanumerics(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const uint code : text.toUcs4()) {
        const auto c = char32_t(code);
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            kept.append(QStringView(QChar::fromUcs4(c)));
    }
    return kept;
}

} // namespace

// State that belongs to the worker thread: only code run through onWorker touches it.
struct ClaudeConversationIndex::Worker {
    explicit Worker(QString home) : claudeHome(std::move(home))
    {
        parsers.setObjectName(QStringLiteral("ClaudeHistoryParse"));
        // At least two threads, even where only one core is reported.
        parsers.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }

    // A title found under this size and time holds until either changes. The absence of a title is
    // remembered too, so such a transcript is not searched again on each call.
    struct CachedTitle {
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds since the epoch
        std::optional<QString> title;
    };

    // The history file grows by appending. The entries folded from its complete
    // lines are kept with the offset they reach, so a later call folds only the
    // lines added since. Any sign that the file was replaced or rewritten (another
    // inode, a smaller size, different bytes just before the offset) starts over.
    struct ParsedHistory {
        // An inode number is unique only within its device, so the two are compared together.
        dev_t device = 0;
        ino_t inode = 0;
        // Just past the last line break folded so far; 0 means nothing is cached.
        qint64 offset = 0;
        QByteArray lastBytes; // the bytes just before offset
        Folded entries;
    };

    QString claudeHome;
    QHash<QString, CachedTitle> titles;
    ParsedHistory parsed;
    // The parse's own threads: the global pool may be held for seconds by
    // other work (a waiting child, a long read), and the history must not wait
    // behind it.
    QThreadPool parsers;

    QString path(const QString &relative) const { return claudeHome + u'/' + relative; }

    // Brings the cached entries up to date and returns a copy of them. If the file cannot be
    // opened or read, the cache is dropped and the result is empty, so the next call starts from
    // the beginning.
    Folded historyNow()
    {
        const PositionedFile file(path(QStringLiteral("history.jsonl")));
        struct stat info {};
        if (!file.isOpen() || !file.stat(info)) {
            parsed = {};
            return {};
        }
        const qint64 size = info.st_size;
        bool continues = parsed.device == info.st_dev && parsed.inode == info.st_ino && parsed.offset <= size
            && parsed.offset > 0;
        if (continues) {
            QByteArray before;
            // Finds a file rewritten in place, which keeps its inode and may have grown. The start
            // is never negative, because no more bytes are kept than the offset counts.
            continues = file.readExactly(parsed.offset - parsed.lastBytes.size(), parsed.lastBytes.size(), before)
                && before == parsed.lastBytes;
        }
        if (!continues)
            parsed = {info.st_dev, info.st_ino, 0, {}, {}};

        const auto added = file.readToEnd(parsed.offset, size - parsed.offset);
        if (!added) {
            parsed = {};
            return {};
        }
        const QByteArrayView bytes(*added);
        const qsizetype lastBreak = bytes.lastIndexOf('\n');
        // For "ab\ncd" the last break is at 2, so 3 bytes are complete and "cd" waits for its end.
        // Without a break nothing is complete.
        const qsizetype complete = lastBreak < 0 ? 0 : lastBreak + 1;
        foldLines(parsed.entries, bytes.first(complete), &parsers);
        if (complete > 0) {
            parsed.offset += complete;
            // Keeps the last 64 bytes, or all of them in a shorter file. If offset 100 grows by
            // 20, the new bytes are too few, so they are joined to the 64 old ones and the last 64
            // of those 84 are kept.
            const qsizetype keep = std::min<qsizetype>(64, qsizetype(parsed.offset));
            QByteArray last;
            if (keep <= complete)
                last = bytes.sliced(complete - keep, keep).toByteArray();
            else
                last = (parsed.lastBytes + bytes.first(complete).toByteArray()).right(keep);
            parsed.lastBytes = last;
        }
        if (complete == bytes.size())
            return parsed.entries;
        // A last line without its "\n" counts now but is folded for good only
        // once it is complete.
        Folded withPartial = parsed.entries;
        // Folds into the copy only. A half-written line that is not yet valid JSON is refused by
        // the parser and changes nothing.
        foldLines(withPartial, bytes.sliced(complete), &parsers);
        return withPartial;
    }

    // Reads the folder anew on each call and counts a session only while its process passes
    // isClaude, so a file left behind by an ended process is ignored. Files come in name order,
    // and of two with the same session the later one wins.
    QHash<QString, RunningSession> runningSessionsNow() const
    {
        QHash<QString, RunningSession> sessions;
        const QDir folder(path(QStringLiteral("sessions")));
        const QFileInfoList items = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &item : items) {
            if (item.suffix() != u"json")
                continue;
            QFile file(item.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const auto object = jsonObject(file.readAll());
            if (!object)
                continue;
            const QJsonValue session = object->value(u"sessionId");
            const QJsonValue pidValue = object->value(u"pid");
            if (!session.isString() || !pidValue.isDouble())
                continue;
            const double number = pidValue.toDouble();
            // Converting a double outside the range of the integer type is undefined, so the range
            // is checked before the cast.
            if (!std::isfinite(number) || number < std::numeric_limits<qint32>::min()
                || number > std::numeric_limits<qint32>::max())
                continue;
            const auto pid = pid_t(qint32(number));
            if (!isClaude(pid))
                continue;
            // A blank name counts as none, which lets recentNow fall back to the transcript's
            // title.
            std::optional<QString> name;
            const QJsonValue nameValue = object->value(u"name");
            if (nameValue.isString()) {
                const QString trimmed = nameValue.toString().trimmed();
                if (!trimmed.isEmpty())
                    name = trimmed;
            }
            sessions.insert(session.toString(), {pid, name});
        }
        return sessions;
    }

    // Maps session ids to transcript paths, taking the file name without its last suffix as the
    // id. If two folders hold the same id, the later folder in name order wins.
    QHash<QString, QString> transcriptFilesNow() const
    {
        QHash<QString, QString> files;
        const QDir projects(path(QStringLiteral("projects")));
        const QFileInfoList folders =
            projects.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &folder : folders) {
            if (!folder.isDir())
                continue;
            const QFileInfoList items = QDir(folder.filePath())
                                            .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
            for (const QFileInfo &item : items) {
                if (item.suffix() == u"jsonl")
                    files.insert(item.completeBaseName(), item.filePath());
            }
        }
        return files;
    }

    // Returns the last title in the transcript's tail, from the cache when size and time are
    // unchanged.
    std::optional<QString> titleNow(const QString &transcript)
    {
        struct stat info {};
        // Taken before the read: if the transcript grows in between, the cached size is already
        // out of date and the next call reads again.
        if (::stat(QFile::encodeName(transcript).constData(), &info) != 0)
            return std::nullopt;
        const qint64 size = info.st_size;
        const qint64 modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        if (const auto cached = titles.constFind(transcript);
            cached != titles.constEnd() && cached->size == size && cached->modified == modified)
            return cached->title;
        std::optional<QString> title;
        if (const auto bytes = tail(transcript, size))
            title = ClaudeTranscript::lastTitle(*bytes, 0, bytes->size());
        titles.insert(transcript, {size, modified, title});
        return title;
    }

    // Filters by time and folder first and sorts newest first. The checks that touch the disk for
    // each entry come after that and stop once the limit is reached. Entries skipped there do not
    // count towards the limit.
    QList<ClaudeConversation> recentNow(const QDateTime &since, int limit, const QStringList &excluding)
    {
        const QHash<QString, RunningSession> running = runningSessionsNow();
        const QHash<QString, QString> transcripts = transcriptFilesNow();

        QStringList excluded;
        excluded.reserve(excluding.size());
        // Comparing with a closing slash on both sides matches whole folder names: "/work/app"
        // excludes itself and "/work/app/x", but not "/work/apple".
        for (const QString &path : excluding)
            excluded.append(path.endsWith(u'/') ? path : path + u'/');

        QList<HistoryEntry> kept;
        const Folded entries = historyNow();
        for (const HistoryEntry &entry : entries) {
            // An entry used exactly at `since` is kept.
            if (entry.lastUsed < since)
                continue;
            const QString below = entry.folder + u'/';
            const bool isExcluded = std::any_of(excluded.cbegin(), excluded.cend(),
                                                [&](const QString &path) { return below.startsWith(path); });
            if (!isExcluded)
                kept.append(entry);
        }
        std::sort(kept.begin(), kept.end(),
                  [](const HistoryEntry &a, const HistoryEntry &b) { return a.lastUsed > b.lastUsed; });

        QList<ClaudeConversation> result;
        for (const HistoryEntry &entry : kept) {
            // Tested before the entry is examined, so a limit of 0 gives an empty list.
            if (result.size() >= limit)
                break;
            const auto transcript = transcripts.constFind(entry.id);
            if (transcript == transcripts.constEnd())
                continue;
            // The folder comes from the session's last history line; the entry is dropped when its
            // transcript lies under another project's folder.
            if (!isFiled(*transcript, entry.folder))
                continue;
            if (!QFileInfo::exists(entry.folder))
                continue;
            const QString firstPrompt = oneLine(entry.firstPrompt);
            const auto live = running.constFind(entry.id);
            const bool isLive = live != running.constEnd();
            QString title;
            // A running session's own name comes first, then the title in the transcript, then the
            // shortened first prompt. titleNow may read up to 1 MiB, so it runs only when there is
            // no live name.
            if (isLive && live->name)
                title = *live->name;
            else if (const auto found = titleNow(*transcript))
                title = *found;
            else
                title = shortened(firstPrompt, titleLength);
            result.append({entry.id, entry.folder, title, firstPrompt, entry.lastUsed, isLive});
        }
        return result;
    }
};

ClaudeConversationIndex::ClaudeConversationIndex(QString claudeHome)
    : m_claudeHome(std::move(claudeHome))
    , m_worker(std::make_unique<Worker>(m_claudeHome))
{
    // One thread runs the jobs one after another, which is what lets the Worker do without locks.
    m_pool.setMaxThreadCount(1);
    // A negative timeout keeps the thread alive between jobs.
    m_pool.setExpiryTimeout(-1);
    m_pool.setObjectName(QStringLiteral("ClaudeConversationIndex"));
}

ClaudeConversationIndex::~ClaudeConversationIndex()
{
    // Queued jobs hold a plain pointer to the Worker, so they must all end before it is destroyed.
    m_pool.waitForDone();
}

// The public operations are plain functions that queue the work, so no lambda
// ever captures a coroutine parameter (GCC 12 miscompiles that into a double
// destruction).
template <typename Work>
auto ClaudeConversationIndex::onWorker(Work work) -> QCoro::Task<decltype(work())>
{
    // The work may run after the caller's arguments are gone, so it has to own whatever it
    // captures.
    return awaitedOn(&m_pool, std::move(work));
}

QCoro::Task<QList<ClaudeConversation>> ClaudeConversationIndex::recent(const QDateTime &since, int limit,
                                                                        const QStringList &excluding)
{
    // The arguments are references, so they are captured by copy. The Worker pointer stays valid
    // because the destructor waits for the pool.
    return onWorker([worker = m_worker.get(), since, limit, excluding] {
        return worker->recentNow(since, limit, excluding);
    });
}

QCoro::Task<bool> ClaudeConversationIndex::isOpenElsewhere(const QString &id)
{
    // Tells the state at the moment the job runs; a session may start or end right after.
    return onWorker([worker = m_worker.get(), id] { return worker->runningSessionsNow().contains(id); });
}

QCoro::Task<QList<ClaudeConversationIndex::HistoryEntry>> ClaudeConversationIndex::history()
{
    // The values come out of a hash, so unlike recent() they are in no particular order.
    return onWorker([worker = m_worker.get()] { return worker->historyNow().values(); });
}

QCoro::Task<QHash<QString, ClaudeConversationIndex::RunningSession>> ClaudeConversationIndex::runningSessions()
{
    return onWorker([worker = m_worker.get()] { return worker->runningSessionsNow(); });
}

QCoro::Task<QHash<QString, QString>> ClaudeConversationIndex::transcriptFiles()
{
    return onWorker([worker = m_worker.get()] { return worker->transcriptFilesNow(); });
}

QCoro::Task<std::optional<QString>> ClaudeConversationIndex::title(const QString &transcript)
{
    return onWorker([worker = m_worker.get(), transcript] { return worker->titleNow(transcript); });
}

// Returns the end of the file, beginning at the start of a line. Gives nothing when the file
// cannot be read or is empty, or when the part read lies inside a single line.
std::optional<QByteArray> ClaudeConversationIndex::tail(const QString &file, qint64 size)
{
    const PositionedFile input(file);
    if (!input.isOpen())
        return std::nullopt;
    // A 3 MiB file is read from 2 MiB on, a file of up to 1 MiB from 0.
    const qint64 start = std::max<qint64>(0, size - tailSize);
    auto data = input.readToEnd(start, size - start);
    if (!data || data->isEmpty())
        return std::nullopt;
    // Read from its start, so the first line is whole and must not be cut off.
    if (size <= tailSize)
        return data;
    const qsizetype nl = data->indexOf('\n');
    if (nl < 0)
        return std::nullopt;
    // The read may begin in the middle of a line, so everything up to the first break is dropped.
    data->remove(0, nl + 1);
    return data;
}

// Joins the lines with single spaces and leaves out empty ones: "Fix\r\n\nthe bug" becomes "Fix
// the bug". Spaces inside a line stay as they are.
QString ClaudeConversationIndex::oneLine(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The loop goes one past the end to collect the last piece, and tests for that first so
        // that at() stays in range.
        if (i == text.size() || isLineBreak(text.at(i).unicode())) {
            if (i > start)
                pieces.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return pieces.join(u' ').trimmed();
}

// Returns at most `maximum` characters, counting the ellipsis. With a maximum of 10, a text of 12
// is cut after the 9th and "…" makes the 10th. Empty text and commands get a fixed title.
QString ClaudeConversationIndex::shortened(const QString &text, int maximum)
{
    if (text.isEmpty() || text.startsWith(u'/'))
        return QStringLiteral("Untitled conversation");
    // Count user-perceived characters, so an emoji or an accented letter is never cut in half.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() >= 0) {
        ++count;
        if (count == maximum - 1)
            cut = graphemes.position();
        // One character too many proves the text is too long, so the rest need not be scanned.
        if (count > maximum)
            break;
    }
    if (count <= maximum)
        return text;
    // With a maximum of 1 no cut is ever set, and only the ellipsis remains.
    return text.first(std::max<qsizetype>(cut, 0)).trimmed() + u'…';
}

// Compares the name of the folder that holds the transcript with the full project path by letters,
// digits and marks alone, so "-home-me-app" matches "/home/me/app".
bool ClaudeConversationIndex::isFiled(const QString &transcript, const QString &folder)
{
    const QString holder = QFileInfo(QFileInfo(transcript).path()).fileName();
    return keptAlphanumerics(holder) == keptAlphanumerics(folder);
}

// A pid may have passed to another program since the session file was written, so the executable
// is checked as well. Its path must contain "claude", in any case, or end in "/node"; a script run
// by Node shows only the interpreter's path.
bool ClaudeConversationIndex::isClaude(pid_t pid)
{
    if (!ProcessInfo::isAlive(pid))
        return false;
    const QString path = ProcessInfo::executablePath(pid).toLower();
    if (path.isEmpty())
        return false;
    return path.contains(u"claude") || path.endsWith(u"/node");
}

} // namespace lindric
