/*
 * Asks a coding agent for a folder and turns its free-form reply into the path of a folder that
 * exists. findNow() builds the prompt and the agent's arguments, has LoginShell::run run them
 * through launchScript(), and gives the reply to folder(), which decides whether a line of it
 * counts. The reply comes from the answer file when that can be read, otherwise from the run's
 * output. Nothing here consults canAsk(), so a caller has to do that before asking.
 */
#include "AgentKit/FolderFinder/FolderFinder.h"

#include "AgentKit/Launcher/LoginShell.h"
#include "AgentKit/Launcher/ToolFolders.h"
#include "LindricCore/AppPaths.h"
#include "LindricCore/Awaited.h"
#include "LindricCore/Shell.h"
#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

namespace lindric::FolderFinder {

namespace {

// A "\r\n" pair counts as two breaks; folder() drops the empty line this leaves between them.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// These are the marks agents put around a path: "**`~/code`**." is trimmed to "~/code".
bool isTrimmed(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Separator_Space || u == u'\t' || u == u'`' || u == u'\'' || u == u'"' || u == u'*'
        || u == u'.';
}

QString trimmedAnswerLine(QStringView line)
{
    // Neither scan passes the other, so a line made up of trimmed characters gives an empty
    // string, which then fails both prefix tests in folder().
    qsizetype start = 0, end = line.size();
    while (start < end && isTrimmed(line.at(start)))
        ++start;
    while (end > start && isTrimmed(line.at(end - 1)))
        --end;
    return line.sliced(start, end - start).toString();
}

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end of the file an error too, instead of being
    // held back for a next call. Text that isn't valid UTF-8 therefore gives nothing, and
    // findNow() turns to the run's output.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

bool canAsk(AgentKind agent)
{
    return agent == AgentKind::claude || agent == AgentKind::codex;
}

QString prompt(const QString &words)
{
    return QStringLiteral("Find a folder on this computer. The user said: \"") + words
        + QStringLiteral("\"\nThey want to open a folder in ") + AppPaths::appName()
        + QStringLiteral(", usually a code repository. Look where code usually lives (~/Documents/GitHub, "
                         "~/Developer, ~/Projects, ~/Documents, ~/Desktop) and use what you know about this user. "
                         "Don't create, change or delete anything. Reply with only the folder's absolute path on "
                         "one line, or NONE if you can't tell which folder they mean.");
}

// Any agent but Codex gets the print-mode arguments and leaves answerFile unused. The prompt is
// one list element, so the user's words need no quoting.
QStringList arguments(AgentKind agent, const QString &prompt, const QString &answerFile)
{
    if (agent == AgentKind::codex)
        return {QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"), QStringLiteral("--ephemeral"),
                QStringLiteral("-s"), QStringLiteral("read-only"), QStringLiteral("--output-last-message"),
                answerFile, prompt};
    return {QStringLiteral("-p"), QStringLiteral("--no-session-persistence"), prompt};
}

// The tool folders come after $PATH, so a program the user's own PATH finds wins over one in those
// folders.
QString launchScript()
{
    return QStringLiteral("export PATH=\"$PATH:") + agentToolFoldersJoined() + QStringLiteral("\"; exec \"$@\"");
}

std::optional<QString> folder(const QString &answer, const QString &home)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    // Runs one step past the last character so that a last line without a break is closed as well.
    // In "a\n\n/b" the breaks at 1 and 2 give "a" and an empty line that is skipped, and the step
    // at 5 gives "/b".
    for (qsizetype i = 0; i <= answer.size(); ++i) {
        if (i == answer.size() || isLineBreak(answer.at(i))) {
            if (i > start)
                lines.append(QStringView(answer).sliced(start, i - start));
            start = i + 1;
        }
    }
    const QString homeFolder = home.isEmpty() ? QDir::homePath() : home;
    // Goes from the last line up, since an agent may explain itself before it answers; an earlier
    // line is used when no later one names an existing folder.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString path = trimmedAnswerLine(*line);
        // Keeps the slash: with the home folder "/home/a", "~/code" becomes "/home/a/code". A bare
        // "~" isn't expanded and so never matches.
        if (path.startsWith(u"~/"))
            path = homeFolder + path.sliced(1);
        if (path.startsWith(u'/') && QFileInfo(path).isDir())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> findNow(const QString &words, AgentKind agent, const QString &executable,
                               const Options &options)
{
    // The fresh UUID keeps runs that overlap from reading each other's answers.
    const QString answerFile = QDir::tempPath() + QStringLiteral("/lindric-folder-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString shell = options.shell.isEmpty() ? UserAccount::loginShell() : options.shell;
    const QString home = options.home.isEmpty() ? QDir::homePath() : options.home;

    // The executable and its arguments reach the script as "$@", never parsed by a shell.
    QStringList command{executable};
    command += arguments(agent, prompt(words), answerFile);
    const Shell::Result run = LoginShell::run(shell, launchScript(), command, home, options.timeout, options.grace);

    std::optional<QString> found;
    // A failed run gives nothing, even if it left an answer file. A readable but empty file still
    // counts as the answer, so the run's output isn't tried then.
    if (run) {
        const std::optional<QString> written = readUtf8(answerFile);
        found = folder(written ? *written : *run, home);
    }
    QFile::remove(answerFile);
    return found;
}

QCoro::Task<std::optional<QString>> find(const QString &words, AgentKind agent, const QString &executable,
                                         const Options &options)
{
    // The lambda captures copies, so the references passed in need to live only until this call
    // returns, not until the task ends.
    return awaitedProcess([=] { return findNow(words, agent, executable, options); });
}

QCoro::Task<std::optional<QString>> find(const QString &words, AgentKind agent, const QString &executable)
{
    return find(words, agent, executable, Options{});
}

} // namespace lindric::FolderFinder
