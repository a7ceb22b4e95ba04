/*
 * Turns addresses, ports and changed files into targets, each a URL paired with the kind of
 * preview that shows it. Text goes through from(), which checks its form and asks kind() to
 * classify it; an address without a kind yields no target. changedFile() and staticSite() end in
 * from() too, so they follow the same rules, while localPort() builds its URL directly.
 * Classifying looks only at the scheme and the file extension; the disk is consulted only for
 * changed files and static sites.
 */
#include "ResultTarget.h"

#include "Platform/FileKinds/FileKinds.h"

#include <QFileInfo>

namespace lindric {
namespace {

constexpr std::array<QLatin1StringView, 7> modelExtensions{
    QLatin1StringView("stl"),  QLatin1StringView("obj"),  QLatin1StringView("ply"),  QLatin1StringView("usdz"),
    QLatin1StringView("usd"),  QLatin1StringView("usda"), QLatin1StringView("usdc"),
};

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

QString rawValue(ResultKind kind)
{
    // There is no default case, so a compiler can warn when a new kind lacks its text.
    switch (kind) {
    case ResultKind::web: return QStringLiteral("web");
    case ResultKind::video: return QStringLiteral("video");
    case ResultKind::model: return QStringLiteral("model");
    case ResultKind::preview: return QStringLiteral("preview");
    }
    return {};
}

std::optional<ResultKind> resultKindFromRaw(const QString& raw)
{
    // Searches by way of rawValue(), so the texts are written in one place only. A new kind must
    // also join allCases or its text is not recognised here.
    for (ResultKind kind : ResultKinds::allCases)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

const std::array<QString, 5>& ResultTarget::ignoredFolderNames()
{
    static const std::array<QString, 5> names{QStringLiteral("node_modules"), QStringLiteral("DerivedData"),
                                              QStringLiteral("Pods"), QStringLiteral("__pycache__"),
                                              QStringLiteral("venv")};
    return names;
}

std::optional<ResultKind> ResultTarget::kind(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https"))
        return ResultKind::web;
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QString extension = FileKind::extensionOf(path).toLower();
    const std::optional<FileKind> type = FileKind::forExtension(extension);
    const bool isModelExtension = std::find(modelExtensions.begin(), modelExtensions.end(), extension)
                                  != modelExtensions.end();
    // A model extension counts even when FileKind does not know it.
    if (!type)
        return isModelExtension ? std::optional(ResultKind::model) : std::nullopt;
    if (type->isHtml())
        return ResultKind::web;
    if (type->isMovie())
        return ResultKind::video;
    // Tested before the general group below, because a listed model that also reports 3D content
    // must become a model, not a preview. 3D content with an unlisted extension does become a
    // preview.
    if (isModelExtension)
        return ResultKind::model;
    if (type->isImage() || type->isPdf() || type->isPresentation() || type->is3DContent())
        return ResultKind::preview;
    return std::nullopt;
}

std::optional<ResultTarget> ResultTarget::from(const QString& value)
{
    const QString text = value.trimmed();
    QUrl url;
    if (text.startsWith(u'/')) {
        // A path is taken literally, so a '#' in a file name such as /tmp/a#1.stl stays part of
        // the name instead of starting a URL fragment.
        url = QUrl::fromLocalFile(text);
    } else {
        url = QUrl(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            return std::nullopt;
        // The parser lower-cases the scheme; schemes are compared as written.
        if (QStringView(text).left(text.indexOf(u':')) != url.scheme())
            return std::nullopt;
        // Refuses a file URL with a relative path, such as file:notes.html.
        if (url.isLocalFile() && !url.toLocalFile().startsWith(u'/'))
            return std::nullopt;
    }
    const std::optional<ResultKind> k = kind(url);
    if (!k)
        return std::nullopt;
    return ResultTarget(url, *k);
}

ResultTarget ResultTarget::localPort(int port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port);
    return ResultTarget(url, ResultKind::web);
}

QString ResultTarget::storedValue() const
{
    // A path starts with a slash and so takes the path branch when from() reads it back; the
    // encoded URL suits its strict parsing.
    if (m_url.isLocalFile())
        return m_url.toLocalFile();
    return m_url.toString(QUrl::FullyEncoded);
}

QString ResultTarget::label() const
{
    if (m_url.isLocalFile()) {
        const QString path = m_url.toLocalFile();
        QStringView trimmed(path);
        // Trailing slashes go first, or the name after the last slash would be empty: /work/site/
        // gives "site".
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        return trimmed.mid(trimmed.lastIndexOf(u'/') + 1).toString();
    }
    QStringList parts;
    const QString host = m_url.host(QUrl::FullyEncoded);
    if (!host.isEmpty())
        parts << host;
    if (m_url.port() >= 0)
        parts << QString::number(m_url.port());
    return parts.join(u':');
}

bool ResultTarget::isLocalServer() const
{
    if (m_url.isLocalFile())
        return false;
    const QString host = m_url.host(QUrl::FullyEncoded);
    return host == QLatin1StringView("localhost") || host == QLatin1StringView("127.0.0.1")
           || host == QLatin1StringView("0.0.0.0");
}

std::optional<ResultTarget> ResultTarget::changedFile(const QString& file, const QString& folder)
{
    // Only the part below `folder` is examined, so a hidden directory further up does not matter.
    // `file` must begin with `folder`: the prefix is cut by length, not compared.
    const QStringList components = file.mid(folder.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (component.startsWith(u'.'))
            return std::nullopt;
        for (const QString& ignored : ignoredFolderNames())
            if (component == ignored)
                return std::nullopt;
    }
    // A change can also be a deletion, which leaves nothing to show.
    if (!fileExists(file))
        return std::nullopt;
    const QString extension = FileKind::extensionOf(file).toLower();
    // Styles and scripts can't be shown alone; they stand for the page of the site at the top of
    // `folder`.
    if (extension == QLatin1StringView("css") || extension == QLatin1StringView("js")
        || extension == QLatin1StringView("mjs"))
        return staticSite(folder);
    return from(file);
}

std::optional<ResultTarget> ResultTarget::staticSite(const QString& folder)
{
    QString base = folder;
    if (!base.endsWith(u'/'))
        base += u'/';
    const QString index = base + QStringLiteral("index.html");
    // isFile() rather than exists(), so a directory named index.html does not count.
    if (!QFileInfo(index).isFile())
        return std::nullopt;
    if (QFileInfo::exists(base + QStringLiteral("package.json")))
        return std::nullopt;
    return from(index);
}

} // namespace lindric
