#include "AgentKit/Claude/ClaudeTrust.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace lindric::ClaudeTrust {

QString configFile()
{
    static const QString file = QDir::homePath() + QStringLiteral("/.claude.json");
    return file;
}

bool isTrusted(const QString &path, const QString &config)
{
    QFile file(config);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonValue projectsValue = document.object().value(u"projects");
    if (!projectsValue.isObject())
        return false;
    const QJsonObject projects = projectsValue.toObject();

    // cleanPath removes ".", ".." and any trailing "/" (but keeps "/" itself).
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    while (true) {
        const QJsonValue entry = projects.value(current);
        if (entry.isObject() && entry.toObject().value(u"hasTrustDialogAccepted") == QJsonValue(true))
            return true;
        const qsizetype slash = current.lastIndexOf(u'/');
        if (slash < 0)
            return false;
        const QString parent = slash == 0 ? QStringLiteral("/") : current.left(slash);
        if (parent == current)
            return false;
        current = parent;
    }
}

} // namespace lindric::ClaudeTrust
