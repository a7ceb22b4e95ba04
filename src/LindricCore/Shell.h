#pragma once
// Runs one external program to its end and hands back what it printed
// (standard output and standard error together, trimmed). Blocking: call it
// off the main thread, e.g. through QtConcurrent::run or runAsync().

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

namespace lindric {

namespace Shell {

// The program ran and ended with a non-zero status (or was ended by a signal,
// whose number is then the status).
struct Failure {
    QString command;  // executable and arguments joined by single spaces, unquoted
    int status = 0;
    QString output;   // trimmed combined output

    // The program's own message when it printed one, else
    // "<command> failed (<status>)."
    QString errorDescription() const;
    QString description() const { return errorDescription(); }
    bool operator==(const Failure &) const = default;
};

// The platform refused: the capture file could not be made or the program
// could not be started (missing, not executable, bad working folder).
struct StartError {
    QString executable;
    int code = 0;         // errno
    QString message;      // the system's words for `code`

    QString description() const;
    bool operator==(const StartError &) const = default;
};

class Error {
public:
    Error(Failure f) : m_value(std::move(f)) {}
    Error(StartError e) : m_value(std::move(e)) {}

    bool isFailure() const { return std::holds_alternative<Failure>(m_value); }
    const Failure *failure() const { return std::get_if<Failure>(&m_value); }
    const StartError *startError() const { return std::get_if<StartError>(&m_value); }
    QString description() const;
    bool operator==(const Error &) const = default;

private:
    std::variant<Failure, StartError> m_value;
};

using Result = std::expected<QString, Error>;
using Timeout = std::optional<std::chrono::milliseconds>;

// Runs `executable` (an absolute path) with `arguments` in `workingFolder`
// (empty: the application's current folder). With a time-out, the program is
// sent one SIGTERM when it is still running after it (measured on a clock that
// runs during suspend); the call still waits for the program to end.
Result run(const QString &executable, const QStringList &arguments,
           const QString &workingFolder = {}, Timeout timeout = std::nullopt);

// run("/usr/bin/git", arguments, workingFolder).
Result git(const QStringList &arguments, const QString &workingFolder);

// The same on the global thread pool, awaitable from the main thread.
QCoro::Task<Result> runAsync(QString executable, QStringList arguments,
                             QString workingFolder = {}, Timeout timeout = std::nullopt);
QCoro::Task<Result> gitAsync(QStringList arguments, QString workingFolder);

// The git executable used by git().
QString gitPath();

} // namespace Shell
} // namespace lindric
