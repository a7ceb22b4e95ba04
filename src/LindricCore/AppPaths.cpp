/*
 * Builds paths by joining fixed relative names onto one cleaned root. The disk is looked at in one
 * place, dataFolder(), which picks between the current and the legacy folder name; resolve() joins
 * that name to applicationSupport(). The root is settled at construction, so an object that is
 * kept goes on naming the same folder even if another one appears later.
 */
#include "LindricCore/AppPaths.h"

#include "Platform/Bundle/Bundle.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace lindric {

namespace {

bool somethingExists(const QString &path)
{
    // lstat() does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

AppPaths::AppPaths(QString root) : m_root(QDir::cleanPath(std::move(root))) {}

AppPaths AppPaths::resolve()
{
    return AppPaths(applicationSupport() + u'/' + dataFolder());
}

QString AppPaths::under(const QString &relative) const { return m_root + u'/' + relative; }

QString AppPaths::library() const { return under(QStringLiteral("library.json")); }
QString AppPaths::bin() const { return under(QStringLiteral("bin")); }
QString AppPaths::helper() const { return under(QStringLiteral("bin/vask")); }
QString AppPaths::legacyHelper() const { return under(QStringLiteral("bin/lindric")); }
QString AppPaths::claudeSettings() const { return under(QStringLiteral("hooks/claude-settings.json")); }
QString AppPaths::inbox() const { return under(QStringLiteral("inbox")); }
QString AppPaths::requests() const { return under(QStringLiteral("requests")); }
QString AppPaths::replies() const { return under(QStringLiteral("replies")); }
QString AppPaths::updates() const { return under(QStringLiteral("Updates")); }
QString AppPaths::quickSessions() const { return under(QStringLiteral("Quick Sessions")); }

QString AppPaths::worktree(const Project &project, const QString &slug) const
{
    // An id starting 3f2a9c1e gives "3F2A", so a project named site gets the folder "site-3F2A".
    // The id part keeps projects that share a name apart.
    const QString id = project.id.toString(QUuid::WithoutBraces).toUpper().left(4);
    return under(QStringLiteral("Worktrees/") + project.name + u'-' + id + u'/' + slug);
}

QString AppPaths::clone(const Project &project, const QString &slug)
{
    // The path is cleaned first because a trailing slash would make path() return the project
    // itself. "/home/me/code/site/" gives the parent "/home/me/code".
    QString parent = QFileInfo(QDir::cleanPath(project.path)).path();
    // The parent of a project directly under the root is "/", which already ends in the slash.
    if (!parent.endsWith(u'/'))
        parent += u'/';
    return parent + project.name + QStringLiteral(".ideas/") + slug;
}

QString AppPaths::applicationSupport()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Relative values are to be ignored (XDG base directories).
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString AppPaths::dataFolder()
{
    QString name = QStringLiteral("Ostrel");
    const QVariant configured = Bundle::mainInfoValue(QStringLiteral("AppDataFolder"));
    if (configured.typeId() == QMetaType::QString && !configured.toString().isEmpty())
        name = configured.toString();
    const QString support = applicationSupport();
    // The legacy name is chosen when it alone exists. With both folders or neither, the configured
    // name wins, so creating the new folder before this runs would hide the data in the legacy
    // one.
    if (!somethingExists(support + u'/' + name)
        && somethingExists(support + u'/' + legacyDataFolder()))
        return legacyDataFolder();
    return name;
}

QString AppPaths::legacyDataFolder() { return QStringLiteral("Lindric Next"); }

QString AppPaths::appName()
{
    QString name;
    const QVariant display = Bundle::mainInfoValue(QStringLiteral("CFBundleDisplayName"));
    const QVariant bundleName = Bundle::mainInfoValue(QStringLiteral("CFBundleName"));
    if (display.typeId() == QMetaType::QString)
        name = display.toString();
    else if (bundleName.typeId() == QMetaType::QString)
        name = bundleName.toString();
    if (Bundle::isApplicationBundle(Bundle::mainPath()) && !name.isEmpty())
        return name;
    return QStringLiteral("Ostrel");
}

} // namespace lindric
