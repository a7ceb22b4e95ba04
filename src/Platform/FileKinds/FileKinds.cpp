/*
 * Maps a file name's extension to a MIME type and its ancestors, without opening the file.
 * forPath() cuts out the extension and forExtension() looks it up, first in a small built-in
 * table, then in the MIME database. The resulting lineage is what the category tests search, so a
 * type also belongs to the categories of its ancestors; isMovie() additionally consults the
 * extension.
 */
#include "FileKinds.h"

#include <QMimeDatabase>

#include <algorithm>
#include <array>

namespace lindric {
namespace {

// A null parent means the lineage goes straight from the type to application/octet-stream.
struct ExtraType {
    const char* extension;
    const char* name;
    const char* parent;
};

// 3D formats the freedesktop database does not register.
constexpr std::array<ExtraType, 7> extraTypes{{
    {"ply", "model/x-ply", nullptr},
    {"usd", "model/vnd.usd", nullptr},
    {"usda", "model/vnd.usda", "text/plain"},
    {"usdc", "model/vnd.usdc", nullptr},
    {"usdz", "model/vnd.usdz+zip", "application/zip"},
    {"dae", "model/vnd.collada+xml", "application/xml"},
    {"fbx", "model/x-fbx", nullptr},
}};

// Source files whose extensions the database also gives to MPEG transport
// streams: they are never movies.
constexpr std::array<const char*, 4> sourceCodeExtensions{"ts", "mts", "cts", "tsx"};

const QStringList& presentationTypes()
{
    static const QStringList types{
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.slideshow"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("application/vnd.apple.keynote"),
        QStringLiteral("application/x-iwork-keynote-sffkey"),
    };
    return types;
}

bool anyStartsWith(const QStringList& names, QLatin1StringView prefix)
{
    return std::any_of(names.begin(), names.end(), [&](const QString& n) { return n.startsWith(prefix); });
}

} // namespace

// Callers pass the extension in lower case, which isMovie() relies on, and a lineage that starts
// with the name itself.
FileKind::FileKind(QString extension, QString name, QStringList lineage)
    : m_extension(std::move(extension)), m_name(std::move(name)), m_lineage(std::move(lineage))
{
}

QString FileKind::extensionOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no dot (-1) and a leading dot (0). "a.b/c.tar.gz" gives "gz"; "name." gives an empty
    // text, which forExtension() refuses.
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toString();
}

std::optional<FileKind> FileKind::forPath(const QString& path)
{
    return forExtension(extensionOf(path));
}

std::optional<FileKind> FileKind::forExtension(const QString& extension)
{
    // A slash would turn the made-up name "file." + extension into a path with another last
    // component.
    if (extension.isEmpty() || extension.contains(u'/'))
        return std::nullopt;
    const QString lower = extension.toLower();
    // The table wins over the database. "USDA" matches "usda" and gets the lineage model/vnd.usda,
    // text/plain, application/octet-stream.
    for (const ExtraType& extra : extraTypes) {
        if (lower == QLatin1StringView(extra.extension)) {
            QStringList lineage{QString::fromLatin1(extra.name)};
            if (extra.parent)
                lineage << QString::fromLatin1(extra.parent);
            lineage << QStringLiteral("application/octet-stream");
            return FileKind(lower, lineage.first(), lineage);
        }
    }
    static const QMimeDatabase database;
    // MatchExtension judges by name only, so "file.x" need not exist. The extension keeps its case
    // here because the database can hold case-sensitive patterns.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    // The default type, application/octet-stream, is the database's answer for unknown names, so
    // it counts as no type.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    QStringList lineage{type.name()};
    lineage << type.allAncestors();
    return FileKind(lower, type.name(), lineage);
}

bool FileKind::isHtml() const
{
    return conformsTo(QStringLiteral("text/html"));
}

bool FileKind::isMovie() const
{
    // This must precede the lineage test, which would accept "ts" through its video type.
    for (const char* source : sourceCodeExtensions)
        if (m_extension == QLatin1StringView(source))
            return false;
    return anyStartsWith(m_lineage, QLatin1StringView("video/"));
}

bool FileKind::isImage() const
{
    return anyStartsWith(m_lineage, QLatin1StringView("image/"));
}

bool FileKind::isPdf() const
{
    return conformsTo(QStringLiteral("application/pdf"));
}

bool FileKind::isPresentation() const
{
    // Testing conformance rather than equality also accepts types derived from a listed one.
    return std::any_of(presentationTypes().begin(), presentationTypes().end(),
                       [&](const QString& t) { return conformsTo(t); });
}

bool FileKind::is3DContent() const
{
    return anyStartsWith(m_lineage, QLatin1StringView("model/"));
}

} // namespace lindric
