#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace lindric {

// How a result is shown.
enum class ResultKind { web, video, model, preview };

namespace ResultKinds {
inline constexpr std::array<ResultKind, 4> allCases{ResultKind::web, ResultKind::video, ResultKind::model,
                                                    ResultKind::preview};
}

QString rawValue(ResultKind kind);
std::optional<ResultKind> resultKindFromRaw(const QString& raw);

inline size_t qHash(ResultKind kind, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(kind), seed);
}

// The one thing an idea made that the user wants to look at: a local dev
// server, a static site, a file, or any web page, with the preview that shows
// it. Every target comes from one of the constructors below, so its kind is
// always kind(of: url).
class ResultTarget {
public:
    // A stored or typed address: an absolute path or an http, https or file URL.
    static std::optional<ResultTarget> from(const QString& value);
    // The local web server on a port: http://localhost:<port>.
    static ResultTarget localPort(int port);

    // The preview kind of an address; nothing when it is not a result.
    static std::optional<ResultKind> kind(const QUrl& url);
    // The result a created or changed file inside `folder` stands for.
    static std::optional<ResultTarget> changedFile(const QString& file, const QString& folder);
    // The folder's static website: its index.html, unless it has a package.json.
    static std::optional<ResultTarget> staticSite(const QString& folder);

    // Folder names whose contents are never results.
    static const std::array<QString, 5>& ignoredFolderNames();

    const QUrl& url() const { return m_url; }
    ResultKind kind() const { return m_kind; }

    // The form kept in the idea record: a file's path, else the absolute URL.
    QString storedValue() const;
    // A short name for chips, bars and prompts.
    QString label() const;
    bool isLocalServer() const;

    bool operator==(const ResultTarget&) const = default;

private:
    ResultTarget(QUrl url, ResultKind kind) : m_url(std::move(url)), m_kind(kind) {}
    QUrl m_url;
    ResultKind m_kind = ResultKind::web;
};

inline size_t qHash(const ResultTarget& target, size_t seed = 0) noexcept
{
    return qHashMulti(seed, target.url(), rawValue(target.kind()));
}

} // namespace lindric

template <>
struct std::hash<lindric::ResultTarget> {
    size_t operator()(const lindric::ResultTarget& t) const noexcept { return lindric::qHash(t); }
};
