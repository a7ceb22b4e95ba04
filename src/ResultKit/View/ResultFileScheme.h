#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

class QWebEngineProfile;

namespace lindric {

// Serves local pages to the web view without giving them the file system:
// a page is loaded as ostrel-file://<folder token>/<path inside the folder>,
// and the handler answers only with files that lie inside that folder (links
// pointing out of it are refused). A folder's token is random, made when the
// folder is first served and kept for the rest of the run, so a page can't
// work out another folder's token and read from it.
class ResultFileScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char* name = "ostrel-file";

    // Must run before the QApplication is made.
    static void registerScheme();

    // The profile that every result page uses (off the record), with this
    // handler installed.
    static QWebEngineProfile* profile();

    // The address under which `file` is served from `folder` (its canonical
    // form); nothing when the file does not lie inside the folder.
    static std::optional<QUrl> address(const QString& file, const QString& folder);

    // The file an address stands for, if it lies inside its folder and exists.
    static std::optional<QString> resolve(const QUrl& url);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    static QString tokenFor(const QString& canonicalFolder);
    static QMutex s_mutex;
    static QHash<QString, QString> s_folders; // token to canonical folder
    static QHash<QString, QString> s_tokens;  // canonical folder to token
};

} // namespace lindric
