#pragma once
// Keeps the installed application current: reads the update feed named by the
// Info.plist UpdatesHost, downloads a newer build as a zip archive, unpacks it
// into this process's work folder Updates/<UUID>/ under the data folder, checks
// its version and code signature, and keeps it staged. At quit the staged
// build's Contents replaces the running bundle's Contents (two renames on one
// file system); restartToUpdate() quits and has a small shell waiter start the
// new version once this process is gone.
//
// Lives on the main thread; the application entry creates exactly one, sets
// `report` (each report is shown as the library's notice) and calls start().
// Views observe `state` through stateChanged(). Only checks started from the
// menu report anything.

#include "LindricCore/AppPaths.h"
#include "Platform/CodeSignature/CodeSignature.h"
#include "Platform/Trash/FileError.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace lindric {

class Updater : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { ready, idle, checking };
        Kind kind = Kind::idle;
        QString version;  // the feed's version text while ready

        static State idle() { return {}; }
        static State checking() { return {Kind::checking, {}}; }
        static State ready(QString version) { return {Kind::ready, std::move(version)}; }
        bool isReady() const { return kind == Kind::ready; }
        bool operator==(const State &) const = default;
    };

    // The updater's own failures; the position of a case is its numeric code.
    struct UpdateError {
        enum class Code { noFeed, badArchive, notNewer, untrusted };
        Code code;
        QString description() const;
        bool operator==(const UpdateError &) const = default;
    };

    // Why a check failed, as the usage event and the menu report give it:
    // domain and code ("Ostrel.Updater.UpdateError" 3,
    // "QNetworkReply.NetworkError" 99, "Ostrel.DecodingError" 0) and the
    // finished sentence shown after "Couldn't check for updates. ".
    struct Failure {
        QString domain;
        qint64 code = 0;
        QString message;

        static Failure of(UpdateError error);
        static Failure of(const FileError &error);
        QString description() const { return message; }
        QString eventText() const { return domain + u' ' + QString::number(code); }
        bool operator==(const Failure &) const = default;
    };

    enum class CheckSource { automatic, fromMenu };

    // Durations a test shortens; the defaults are the product's.
    struct Durations {
        std::chrono::milliseconds feedTimeout{15'000};
        std::chrono::milliseconds downloadIdleTimeout{60'000};
        std::chrono::milliseconds checkInterval{4 * 3600 * 1000};
        std::chrono::seconds leftoverAge{86'400};
    };

    // Renames `from` to `to` within one file system; the installer's two moves
    // and its rollback go through it.
    using Move = std::function<std::expected<void, FileError>(const QString &from, const QString &to)>;

    explicit Updater(AppPaths paths, QObject *parent = nullptr);
    ~Updater() override;

    State state() const { return m_state; }
    // The verified bundle waiting to be installed at quit.
    std::optional<QString> staged() const { return m_staged; }
    // Updates/<UUID> of this process (no trailing slash).
    QString work() const { return m_work; }

    // Shows a finished sentence to the user; set by the owner right after
    // creating the updater. Does nothing until then.
    std::function<void(const QString &)> report = [](const QString &) {};

    // UpdatesHost is set and parses as a URL, and the program runs from an
    // application bundle.
    static bool isAvailable();

    // Once per updater: removes leftovers of earlier launches, installs at
    // quit (aboutToQuit, and SIGTERM/SIGINT/SIGHUP through QuitSignals),
    // checks every four hours and checks now.
    void start();

    // Fetches the feed and stages a newer build. Ends at once while a check is
    // under way or an update is staged. Never fails; reports only from the menu.
    QCoro::Task<> check(CheckSource source);

    // When an update is staged: starts the waiter that reopens the application
    // after this process ends, then quits (which installs).
    void restartToUpdate();

    // Installs the staged build now. The quit observer calls it; nothing is
    // reported and every error is swallowed.
    void installStaged();

    // Unpacks the archive `zip` into `into` (deleted first) and returns the
    // verified application bundle in it, whose version must be newer than
    // `newerThan`. Blocking: runs off the main thread. Deletes the archive, and
    // `into` on every failure after it was made.
    static std::expected<QString, Failure> unpack(const QString &zip, const QString &into, const QString &newerThan,
                                                  const CodeSignature::Requirement &requirement);

    // The running bundle's requirement: its identifier, its SigningTeam and
    // the anchors in its own Resources.
    static CodeSignature::Requirement requirement();

    // Both paths lie on one mounted file system (same device and mount).
    static bool sameVolume(const QString &a, const QString &b);

    // Seams for tests.
    void setDurations(Durations durations) { m_durations = durations; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setMove(Move move) { m_move = std::move(move); }
    bool hasQuitObserver() const { return m_quitObserver; }
    const QTimer *timer() const { return m_timer; }

signals:
    void stateChanged();

private:
    struct Staged {
        QString version;
        QString bundle;  // empty: the feed is not newer
    };

    void setState(State state);
    void removeLeftovers();
    QCoro::Task<std::expected<Staged, Failure>> fetchAndStage(QUrl feedUrl);
    QCoro::Task<std::expected<QString, Failure>> download(QUrl url);

    AppPaths m_paths;
    QString m_work;
    State m_state;
    std::optional<QString> m_staged;
    QTimer *m_timer = nullptr;
    bool m_quitObserver = false;
    QNetworkAccessManager *m_network = nullptr;
    Durations m_durations;
    std::function<QDateTime()> m_now;
    Move m_move;
};

} // namespace lindric
