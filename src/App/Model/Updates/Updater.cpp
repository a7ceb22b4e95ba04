/*
 * Follows an update from the feed to the swapped application: check() reads a JSON feed, and when
 * it names a newer version the archive is downloaded, unpacked and verified in a work folder of
 * this process. The state goes from idle to checking, then back to idle or on to ready, with
 * m_staged holding the path of the verified bundle. Nothing of the installed application changes
 * until the application quits, when installStaged() swaps the bundle's Contents folder by renames.
 * Network waits are coroutines, so code after a co_await must look at its QPointer before touching
 * members. start() has to run for the swap to happen, because it connects installStaged() to the
 * quit.
 */
#include "App/Model/Updates/Updater.h"

#include "LindricCore/Awaited.h"

#include "App/Model/Analytics/Analytics.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/Shell.h"
#include "LindricCore/UpdateFeed.h"
#include "LindricCore/UrlPaths.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/QuitSignals/QuitSignals.h"
#include "Platform/Trash/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric {

namespace {

const QString updateErrorDomain = QStringLiteral("Ostrel.Updater.UpdateError");
const QString networkErrorDomain = QStringLiteral("QNetworkReply.NetworkError");
const QString decodingErrorDomain = QStringLiteral("Ostrel.DecodingError");
const QString fileErrorDomain = QStringLiteral("Ostrel.FileError");
// The shared name ties two methods together: installStaged() puts its backup under it, and
// removeLeftovers() spares a folder that contains it.
const QString previousContents = QStringLiteral("previous-Contents");
// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still read.
constexpr qint64 infoPlistLimit = 1 << 20;

// The coroutines resume from the reply's own finished signal, so the reply may still be emitting
// when its owner lets go. deleteLater() puts the deletion off until the event loop runs again.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

Updater::Failure badArchive() { return Updater::Failure::of({Updater::UpdateError::Code::badArchive}); }

// QUrl keeps schemes in lower case, so a feed that writes HTTPS passes as well.
bool isFetchable(const QUrl &url)
{
    return url.scheme() == u"http" || url.scheme() == u"https";
}

// Made without sending a request, in the network domain, so a refused scheme is reported like
// other network failures.
Updater::Failure unfetchable(const QUrl &url)
{
    return {networkErrorDomain, QNetworkReply::ProtocolUnknownError,
            QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme())};
}

Updater::Failure transportFailure(const QNetworkReply &reply)
{
    // Nothing here aborts a request: a cancelled one ran into its transfer
    // time-out, which Qt reports as a cancellation.
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return {networkErrorDomain, QNetworkReply::TimeoutError, Updater::tr("The request timed out.")};
    return {networkErrorDomain, reply.error(), reply.errorString()};
}

bool hasHttpStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

std::optional<QUrl> updatesHost()
{
    const auto text = AppInfo::string(QStringLiteral("UpdatesHost"));
    if (!text)
        return std::nullopt;
    // A bare host name parses as a valid relative URL, so validity alone is not enough and the
    // scheme is tested too.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The version text of a bundle's Info.plist, read with a size cap (the file
// of a download is read before its signature is checked).
std::optional<QString> bundleVersion(const QString &bundle)
{
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    struct stat st;
    // lstat() does not follow a link, and only a regular file passes, so a link or a pipe in the
    // download is turned away before it is opened.
    if (lstat(QFile::encodeName(plist).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > infoPlistLimit)
        return std::nullopt;
    const auto info = Bundle::readPlist(plist);
    if (!info)
        return std::nullopt;
    const QVariant version = info->value(QStringLiteral("CFBundleShortVersionString"));
    // toString() would quietly turn a number into text, so a version not stored as a string counts
    // as absent.
    if (version.typeId() != QMetaType::QString)
        return std::nullopt;
    return version.toString();
}

// An archive entry name that could write outside the folder it is unpacked into.
bool isUnsafeName(const QString &name)
{
    // A parent step is matched as a whole component: "a/../b" is refused, while "a..b" passes. Any
    // backslash is refused, wherever it stands.
    if (name.startsWith(u'/') || name.contains(u'\\'))
        return true;
    return name.split(u'/').contains(QStringLiteral(".."));
}

// Birth time where the file system keeps one, else the modification time;
// absent when neither can be read.
std::optional<QDateTime> creationDate(const QString &path)
{
    struct statx stx;
    // A link is dated by itself, not by what it points to.
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
        return std::nullopt;
    const statx_timestamp &t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    // statx() can succeed without filling both times, so the mask decides. The reference above is
    // only read after this test.
    if (!(stx.stx_mask & (STATX_BTIME | STATX_MTIME)))
        return std::nullopt;
    // 5 s and 250,000,000 ns become 5,250 ms.
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1'000'000, Qt::UTC);
}

// Initial value of m_move, through which installStaged() makes its renames.
std::expected<void, FileError> renameInPlace(const QString &from, const QString &to)
{
    return FileOps::renameNoReplace(from, to);
}

} // namespace

QString Updater::UpdateError::description() const
{
    // Without a default case the compiler can warn when a new code has no text here.
    switch (code) {
    case Code::noFeed:
        return Updater::tr("The update site didn't answer.");
    case Code::badArchive:
        return Updater::tr("The download didn't contain the app.");
    case Code::notNewer:
        return Updater::tr("The download isn't newer than this version.");
    case Code::untrusted:
        return Updater::tr("The download isn't signed by %1's developer.").arg(AppInfo::appName());
    }
    return {};
}

Updater::Failure Updater::Failure::of(UpdateError error)
{
    return {updateErrorDomain, qint64(error.code), error.description()};
}

Updater::Failure Updater::Failure::of(const FileError &error)
{
    return {fileErrorDomain, error.code, error.description()};
}

// m_work is built from m_paths because paths has already been moved from, so m_paths must be
// declared before m_work. The fresh UUID gives each updater its own folder, so two running copies
// of the application do not unpack into the same place.
Updater::Updater(AppPaths paths, QObject *parent)
    : QObject(parent),
      m_paths(std::move(paths)),
      m_work(m_paths.updates() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_now([] { return QDateTime::currentDateTimeUtc(); }),
      m_move(renameInPlace)
{
}

Updater::~Updater() = default;

// Observers are called synchronously from here, so whatever belongs to the new state must be
// stored before the call.
void Updater::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

bool Updater::isAvailable()
{
    return updatesHost().has_value() && Bundle::isApplicationBundle(Bundle::mainPath());
}

CodeSignature::Requirement Updater::requirement()
{
    // The anchors come from the running bundle, not from the download, which therefore cannot
    // bring its own.
    return {AppInfo::string(QStringLiteral("CFBundleIdentifier")).value_or(QString()),
            AppInfo::string(QStringLiteral("SigningTeam")).value_or(QString()),
            Bundle::mainPath() + QStringLiteral("/Contents/Resources/update-anchors.pem")};
}

void Updater::start()
{
    // m_timer doubles as the mark that start() has already run; a second call would otherwise
    // connect installStaged() twice.
    if (!isAvailable() || m_timer)
        return;
    removeLeftovers();

    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &Updater::installStaged);
        m_quitObserver = true;
        QuitSignals::install();
    }

    m_timer = new QTimer(this);
    m_timer->setInterval(m_durations.checkInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { check(CheckSource::automatic); });
    m_timer->start();

    // The timer first fires after a full interval, so the first check is made by hand.
    check(CheckSource::automatic);
}

void Updater::removeLeftovers()
{
    const QDir updates(m_paths.updates());
    if (!updates.exists())
        return;
    const QDateTime now = m_now();
    // The System filter also lists dangling links, which would otherwise stay behind.
    const QStringList entries = updates.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        const QString path = updates.filePath(name);
        const auto created = creationDate(path);
        // An entry whose date cannot be read counts as old. The age is in seconds and must be
        // exceeded: with a limit of 3600, an entry 3600 s old stays and one 3601 s old goes.
        // Younger entries may belong to another running copy.
        const bool old = !created || created->secsTo(now) > m_durations.leftoverAge.count();
        // A folder that still holds the contents of an earlier installation
        // is what is left of a failed rollback: never thrown away unasked.
        if (old && !FileOps::exists(path + u'/' + previousContents))
            FileOps::removeTree(path);
    }
}

// Only an idle updater checks, so calls during a check, and timer ticks once an update is ready,
// return at once. Failures are captured for analytics from either source, but only a check from
// the menu reports its outcome to the user.
QCoro::Task<> Updater::check(CheckSource source)
{
    if (!isAvailable() || m_state != State::idle())
        co_return;
    const auto host = updatesHost();
    if (!host)
        co_return;
    // Set before the first co_await, so a second call arriving during the wait finds the state no
    // longer idle.
    setState(State::checking());

    QPointer<Updater> self(this);
    // Task and argument in locals: GCC 12 mishandles temporaries inside a co_await expression.
    const QUrl feed = appendingPath(*host, QStringLiteral("latest.json"));
    QCoro::Task<std::expected<Staged, Failure>> fetching = fetchAndStage(feed);
    std::expected<Staged, Failure> outcome = co_await fetching;
    if (!self)
        co_return;
    const bool fromMenu = source == CheckSource::fromMenu;
    if (!outcome) {
        setState(State::idle());
        Analytics::capture(Analytics::Event::updateFailed(outcome.error().eventText()));
        if (fromMenu)
            report(tr("Couldn't check for updates. ") + outcome.error().description());
        co_return;
    }
    // An empty bundle path is how fetchAndStage() says that the feed offers nothing newer.
    if (outcome->bundle.isEmpty()) {
        setState(State::idle());
        if (fromMenu)
            report(tr("%1 %2 is the latest version.").arg(AppInfo::appName(), AppInfo::version()));
        co_return;
    }
    // Stored before the state changes, because an observer of ready may go straight to
    // restartToUpdate(), and installStaged() needs both.
    m_staged = outcome->bundle;
    setState(State::ready(outcome->version));
    if (fromMenu)
        report(tr("Version %1 is ready. It installs when you quit, or choose Restart to Update.").arg(outcome->version));
}

// Has three outcomes: a failure, a Staged with an empty bundle when nothing is newer, or a Staged
// with the path of a verified bundle. The URL is taken by value so that it lives in the coroutine
// frame across the waits.
QCoro::Task<std::expected<Updater::Staged, Updater::Failure>> Updater::fetchAndStage(QUrl url)
{
    if (!isFetchable(url))
        co_return std::unexpected(unfetchable(url));
    QNetworkRequest request(url);
    // A cached feed could hide a new version, so the cache is bypassed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(m_durations.feedTimeout.count()));
    // download() uses m_network without creating it, so it may only be called after this point.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    ReplyPtr reply(m_network->get(request));
    QPointer<Updater> self(this);
    auto finished = qCoro(reply.get(), &QNetworkReply::finished);
    co_await finished;
    // The failure returned here is not shown to anyone: check() finds the updater gone too and
    // stops.
    if (!self)
        co_return std::unexpected(Failure::of({UpdateError::Code::noFeed}));

    // A server that answered at all is judged by its status alone; only a
    // reply without one is a transport failure.
    if (!hasHttpStatus(*reply)) {
        if (reply->error() != QNetworkReply::NoError)
            co_return std::unexpected(transportFailure(*reply));
        co_return std::unexpected(Failure::of({UpdateError::Code::noFeed}));
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::unexpected(Failure::of({UpdateError::Code::noFeed}));
    const auto feed = UpdateFeed::fromJson(reply->readAll());
    if (!feed)
        co_return std::unexpected(Failure{decodingErrorDomain, 0, feed.error().description()});

    const QString running = AppInfo::version();
    if (!UpdateFeed::isVersion(feed->version, running))
        co_return Staged{feed->version, {}};

    QCoro::Task<std::expected<QString, Failure>> downloading = download(feed->url);
    std::expected<QString, Failure> archive = co_await downloading;
    if (!self)
        co_return std::unexpected(Failure::of({UpdateError::Code::badArchive}));
    if (!archive)
        co_return std::unexpected(archive.error());

    // The work runs on another thread and may outlast the updater, so the lambda captures copies
    // and no member.
    const QString zip = *archive;
    const QString into = m_work;
    const CodeSignature::Requirement required = requirement();
    // Unpacking waits on unzip, so it runs on the pool of process waits.
    QCoro::Task<std::expected<QString, Failure>> unpacking
        = awaitedProcess([zip, into, running, required] { return unpack(zip, into, running, required); });
    std::expected<QString, Failure> bundle = co_await unpacking;
    // unpack() removes the zip itself once its guards are set, but not when making the folder
    // fails; this covers that case. From here on only locals are used, so self need not be tested.
    QFile::remove(zip);
    if (!bundle)
        co_return std::unexpected(bundle.error());
    co_return Staged{feed->version, *bundle};
}

// Writes the archive to disk as it arrives, so it is not held in memory whole, and returns the
// path of a closed file that the caller must remove.
QCoro::Task<std::expected<QString, Updater::Failure>> Updater::download(QUrl url)
{
    if (!isFetchable(url))
        co_return std::unexpected(unfetchable(url));
    // Outside the work folder, which unpacking deletes first; 0600.
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ostrel-update-XXXXXX.zip"));
    // The path must outlive this object. The guard below takes over the removal and is dismissed
    // only on success.
    file->setAutoRemove(false);
    if (!file->open())
        co_return std::unexpected(Failure::of(FileError::fromErrno(file->fileTemplate())));
    const QString path = file->fileName();
    auto removeOnFailure = qScopeGuard([path] { QFile::remove(path); });

    QNetworkRequest request(url);
    // The time-out counts time without any transfer, not the whole download, so a slow one that
    // keeps moving is not cut off.
    request.setTransferTimeout(int(m_durations.downloadIdleTimeout.count()));
    ReplyPtr reply(m_network->get(request));
    // Shared with the lambda because the reply, and with it the connection, lives on after this
    // coroutine until its deferred deletion.
    auto written = std::make_shared<bool>(true);
    connect(reply.get(), &QNetworkReply::readyRead, this, [reply = reply.get(), file, written] {
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size())
            *written = false;
    });
    QPointer<Updater> self(this);
    auto finished = qCoro(reply.get(), &QNetworkReply::finished);
    co_await finished;
    if (!self)
        co_return std::unexpected(Failure::of({UpdateError::Code::badArchive}));
    // The download's own status is not examined: an error page is simply an
    // archive the unpacker rejects.
    if (!hasHttpStatus(*reply) && reply->error() != QNetworkReply::NoError)
        co_return std::unexpected(transportFailure(*reply));
    // Picks up bytes that no readyRead delivered. A reply that has been closed cannot be read,
    // hence the test.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (file->write(rest) != rest.size())
        *written = false;
    // Buffered data may only fail to reach the disk at the flush, so it is tested along with the
    // earlier writes. A shortfall in any of them is reported as ENOSPC.
    if (!file->flush() || !*written)
        co_return std::unexpected(Failure::of(FileError{ENOSPC, path}));
    file->close();
    removeOnFailure.dismiss();
    co_return path;
}

// Blocks while unzip runs, so it belongs on a worker thread. The order matters: names before
// extraction, the tree before its Info.plist is read, the version and signature before the path is
// handed out. On success the bundle stays inside `into`; a failure after the guards are set leaves
// neither folder nor zip.
std::expected<QString, Updater::Failure> Updater::unpack(const QString &zip, const QString &into, const QString &newerThan,
                                                         const CodeSignature::Requirement &requirement)
{
    FileOps::removeTree(into);
    if (auto made = FileOps::makePath(into, 0700); !made)
        return std::unexpected(Failure::of(made.error()));
    auto removeInto = qScopeGuard([into] { FileOps::removeTree(into); });
    auto removeZip = qScopeGuard([zip] { QFile::remove(zip); });

    // Names are checked before anything is written: unpacking comes before
    // the signature can be checked, so nothing may land outside `into`.
    const QString unzip = QStringLiteral("/usr/bin/unzip");
    const Shell::Result listing = Shell::run(unzip, {QStringLiteral("-Z1"), zip});
    if (!listing) {
        // A start error means unzip could not be launched, a problem of this computer, and is kept
        // apart from unzip running and rejecting the archive.
        if (const auto *start = listing.error().startError())
            return std::unexpected(Failure{fileErrorDomain, start->code, start->description()});
        return std::unexpected(badArchive());
    }
    for (const QString &name : listing->split(u'\n', Qt::SkipEmptyParts)) {
        if (isUnsafeName(name))
            return std::unexpected(badArchive());
    }
    // -o overwrites without asking; an archive with a repeated name would otherwise make unzip
    // prompt, with nobody there to answer.
    const Shell::Result extracted = Shell::run(unzip, {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), into});
    // The zip is of no more use, so its disk space is freed before the checks rather than at the
    // end.
    removeZip.dismiss();
    QFile::remove(zip);
    if (!extracted) {
        if (const auto *start = extracted.error().startError())
            return std::unexpected(Failure{fileErrorDomain, start->code, start->description()});
        return std::unexpected(badArchive());
    }
    if (!CodeSignature::checkTree(into))
        return std::unexpected(badArchive());

    QDir folder(into);
    // Sorting by name makes the choice repeatable: with A.app and B.app at the top, A.app is
    // taken.
    const QStringList top = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString app;
    for (const QString &name : top) {
        if (QFileInfo(name).suffix() == u"app") {
            app = folder.filePath(name);
            break;
        }
    }
    if (app.isEmpty() || !FileOps::isFolder(app))
        return std::unexpected(badArchive());
    const auto version = bundleVersion(app);
    if (!version)
        return std::unexpected(badArchive());
    // The bundle's own version decides, whatever the feed claimed: with 1.5 running, a feed
    // announcing 2.0 whose archive holds 1.0 ends here.
    if (!UpdateFeed::isVersion(*version, newerThan))
        return std::unexpected(Failure::of({UpdateError::Code::notNewer}));
    if (!CodeSignature::verify(app, requirement))
        return std::unexpected(Failure::of({UpdateError::Code::untrusted}));
    removeInto.dismiss();
    return app;
}

// Tells whether rename() can move between the two paths. A path that cannot be examined gives
// false, so installStaged() leaves the installation alone. When the kernel does not report mount
// ids, the device numbers alone decide.
bool Updater::sameVolume(const QString &a, const QString &b)
{
    struct statx first, second;
    const unsigned mask = STATX_BASIC_STATS | STATX_MNT_ID;
    if (statx(AT_FDCWD, QFile::encodeName(a).constData(), 0, mask, &first) != 0
        || statx(AT_FDCWD, QFile::encodeName(b).constData(), 0, mask, &second) != 0)
        return false;
    if (first.stx_dev_major != second.stx_dev_major || first.stx_dev_minor != second.stx_dev_minor)
        return false;
    // Bind mounts of one file system share the device but are different
    // mounts, and rename() refuses to cross them.
    if ((first.stx_mask & STATX_MNT_ID) && (second.stx_mask & STATX_MNT_ID))
        return first.stx_mnt_id == second.stx_mnt_id;
    return true;
}

// Runs synchronously while the application quits. Without a staged update it returns before the
// clean-up guard exists, leaving the work folder untouched.
void Updater::installStaged()
{
    if (!m_staged || !m_state.isReady())
        return;
    const QString staged = *m_staged;
    // Cleared first, so a second call during the same quit does nothing.
    m_staged.reset();
    bool keepWork = false;
    // Runs on each return below. After a successful swap it also deletes the old Contents, since
    // the backup lies inside m_work.
    auto cleanUp = qScopeGuard([&] {
        if (!keepWork)
            FileOps::removeTree(m_work);
    });

    const QString running = Bundle::mainPath();
    // Read from disk now: the user may have put a newer version in place by hand.
    if (const auto installed = bundleVersion(running); installed && !UpdateFeed::isVersion(m_state.version, *installed))
        return;
    // The staged bundle lies inside m_work, so one test covers both the move in and the backup
    // out.
    if (!sameVolume(staged, running))
        return;
    // The bundle may have lain on disk for hours since unpack() verified it, so it is verified
    // again right before use.
    if (!CodeSignature::verify(staged, requirement()))
        return;
    const QString contents = running + QStringLiteral("/Contents");
    const QString backup = m_work + u'/' + previousContents;
    // If this rename fails, nothing has changed yet. Once it succeeds, the application has no
    // Contents until the next rename, so nothing slow or likely to fail should come between them.
    if (!m_move(contents, backup))
        return;
    if (!m_move(staged + QStringLiteral("/Contents"), contents)) {
        // Keep the backup if it cannot go back: it is the only copy of the
        // application, and removeLeftovers() never deletes it.
        if (!m_move(backup, contents))
            keepWork = true;
    }
}

// Leaves the swap to the quit: a detached shell waits for this process to end, by which time
// installStaged() has finished, and then starts whatever lies at the executable's path.
void Updater::restartToUpdate()
{
    if (!m_state.isReady())
        return;
    const QString bundle = Bundle::mainPath();
    const auto executableName = AppInfo::string(QStringLiteral("CFBundleExecutable"));
    const QString executable = executableName
        ? bundle + QStringLiteral("/Contents/MacOS/") + *executableName
        : QCoreApplication::applicationFilePath();
    // The path and the process id travel as arguments ($0, $1), never inside
    // the script text.
    const QString script = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\"");
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), script, executable, QString::number(QCoreApplication::applicationPid())});
    QCoreApplication::quit();
}

} // namespace lindric
