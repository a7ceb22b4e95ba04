/*
 * Translates between files on disk and addresses whose host is a random token for a folder.
 * address() builds such an address and records the token; resolve() turns an address back into a
 * real path; requestStarted() answers the web engine with what resolve() finds. The token tables
 * are static and guarded by one mutex, and nothing removes entries from them.
 */
#include "ResultFileScheme.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace lindric {

// Guards both tables, which are inverses of each other and are filled together in tokenFor().
QMutex ResultFileScheme::s_mutex;
QHash<QString, QString> ResultFileScheme::s_folders;
QHash<QString, QString> ResultFileScheme::s_tokens;

void ResultFileScheme::registerScheme()
{
    // An unregistered name gives a default scheme whose name is empty, so a match means an earlier
    // call has already done the work.
    if (QWebEngineUrlScheme::schemeByName(name).name() == name)
        return;
    QWebEngineUrlScheme scheme(name);
    // Host syntax gives the address a host part without a port; since the token sits there, each
    // folder becomes an origin of its own.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile* ResultFileScheme::profile()
{
    static QWebEngineProfile* shared = [] {
        // The first call needs an existing application object, which becomes the profile's parent
        // and destroys it at exit.
        auto* profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->installUrlSchemeHandler(name, new ResultFileScheme);
        QWebEngineSettings* settings = profile->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        return profile;
    }();
    return shared;
}

QString ResultFileScheme::tokenFor(const QString& canonicalFolder)
{
    // Held across both lookup and insertion, so that two callers with the same folder can't create
    // two tokens.
    QMutexLocker lock(&s_mutex);
    if (const auto known = s_tokens.constFind(canonicalFolder); known != s_tokens.cend())
        return *known;
    // 128 random bits, written as host-safe hexadecimal digits.
    QString token;
    do {
        quint64 bits[2];
        QRandomGenerator::system()->fillRange(bits);
        // The 16 bytes become 32 lower-case digits. Hosts are normalised to lower case, so
        // url.host() returns the token unchanged and the lookup in resolve() matches.
        token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bits), sizeof bits).toHex());
    } while (s_folders.contains(token));
    s_folders.insert(token, canonicalFolder);
    s_tokens.insert(canonicalFolder, token);
    return token;
}

std::optional<QUrl> ResultFileScheme::address(const QString& file, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    const QString cleanFile = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    QString inside;
    const QString rootAsGiven = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The added slash keeps /a/site from matching /a/site2/x.html. Both spellings of the folder
    // are tried, as it may be given through a symbolic link. What remains keeps its leading slash,
    // as a path after a host must: /a/site/sub/p.html gives /sub/p.html.
    if (cleanFile.startsWith(rootAsGiven + u'/'))
        inside = cleanFile.mid(rootAsGiven.size());
    else if (cleanFile.startsWith(root + u'/'))
        inside = cleanFile.mid(root.size());
    else
        return std::nullopt;
    QUrl url;
    url.setScheme(name);
    url.setHost(tokenFor(root));
    url.setPath(inside);
    return url;
}

std::optional<QString> ResultFileScheme::resolve(const QUrl& url)
{
    if (url.scheme() != QLatin1StringView(name))
        return std::nullopt;
    QString root;
    {
        QMutexLocker lock(&s_mutex);
        root = s_folders.value(url.host());
    }
    if (root.isEmpty())
        return std::nullopt;
    // Decoding comes before cleaning, so an escaped ".." is folded like a plain one:
    // /a/%2E%2E/b.html becomes /b.html.
    const QString relative = QDir::cleanPath(QStringLiteral("/") + url.path(QUrl::FullyDecoded));
    if (relative.startsWith(QLatin1StringView("/..")))
        return std::nullopt;
    QFileInfo info(root + relative);
    if (info.isDir())
        info = QFileInfo(info.absoluteFilePath() + QStringLiteral("/index.html"));
    // Symbolic links are resolved before the comparison, so a link inside the folder that leads
    // elsewhere loses the root prefix and is refused. A missing file gives an empty path.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(root + u'/') || !QFileInfo(real).isFile())
        return std::nullopt;
    return real;
}

void ResultFileScheme::requestStarted(QWebEngineUrlRequestJob* job)
{
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const std::optional<QString> path = resolve(job->requestUrl());
    if (!path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The reply is read after this function returns, so the file belongs to the job and lives as
    // long as it does.
    auto* file = new QFile(*path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    static const QMimeDatabase database;
    job->reply(database.mimeTypeForFile(*path, QMimeDatabase::MatchExtension).name().toUtf8(), file);
}

} // namespace lindric
