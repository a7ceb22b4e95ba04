#pragma once
// Every file and folder the application keeps in its data folder, the places of
// ideas' copies, and the application's name. Composes paths only; each user of
// a path creates the folder it needs.

#include "LindricCore/PrivateFolder.h"
#include "LindricCore/Records.h"

#include <QString>

namespace lindric {

class AppPaths {
public:
    explicit AppPaths(QString root);

    // The data folder under Application Support: applicationSupport()/dataFolder().
    static AppPaths resolve();

    const QString &root() const { return m_root; }
    // Creates the data folder (and missing parents) with mode 0700.
    std::expected<void, FolderError> createRoot() const { return makePrivateFolders(m_root); }

    QString library() const;        // library.json
    QString bin() const;            // bin
    QString helper() const;         // bin/vask
    QString legacyHelper() const;   // bin/lindric
    QString claudeSettings() const; // hooks/claude-settings.json
    QString inbox() const;          // inbox
    QString requests() const;       // requests
    QString replies() const;        // replies
    QString updates() const;        // Updates
    QString quickSessions() const;  // Quick Sessions

    // root/Worktrees/<name>-<first four of the id, upper case>/<slug>
    QString worktree(const Project &project, const QString &slug) const;
    // <folder holding the project>/<name>.ideas/<slug>
    static QString clone(const Project &project, const QString &slug);

    // $XDG_DATA_HOME, else ~/.local/share (absolute, no trailing slash).
    static QString applicationSupport();
    // The data folder's name: Info.plist AppDataFolder, else "Ostrel"; the
    // legacy folder's name when only that one exists.
    static QString dataFolder();
    // "Lindric Next".
    static QString legacyDataFolder();
    // The name the packages use in messages: the Info.plist display name (else
    // the bundle name) when running from an application bundle, else "Ostrel".
    static QString appName();

    bool operator==(const AppPaths &) const = default;

private:
    QString under(const QString &relative) const;
    QString m_root;
};

} // namespace lindric
