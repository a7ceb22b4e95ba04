#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace lindric {

// The kind of content a file holds, judged by its name's extension alone.
// Backed by the shared MIME database, completed with the 3D formats that the
// database on Linux does not know.
class FileKind {
public:
    // The type registered for an extension (without the dot, any case);
    // nothing when the extension is empty or no type is registered for it.
    static std::optional<FileKind> forExtension(const QString& extension);
    // The type of a path's last component (see extensionOf).
    static std::optional<FileKind> forPath(const QString& path);
    // The text after the last "." of a path's last component; empty when the
    // name has no dot or only a leading one (".profile").
    static QString extensionOf(const QString& path);

    QString name() const { return m_name; }
    // The type and every type it derives from, most specific first.
    QStringList lineage() const { return m_lineage; }
    bool conformsTo(const QString& mimeName) const { return m_lineage.contains(mimeName); }

    bool isHtml() const;
    bool isMovie() const;
    bool isImage() const;
    bool isPdf() const;
    bool isPresentation() const;
    bool is3DContent() const;

    bool operator==(const FileKind&) const = default;

private:
    FileKind(QString extension, QString name, QStringList lineage);
    QString m_extension; // lower case
    QString m_name;
    QStringList m_lineage;
};

} // namespace lindric
