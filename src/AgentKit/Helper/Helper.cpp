/*
 * Builds the `vask` bash script and installs it, its second name and Claude Code's hook settings
 * in the application's data folder. install() runs the steps in order, folders first and settings
 * last, and hands back the first failure as a HelperError. The script talks to the application
 * through files: post() drops an event in the inbox and returns at once, while control() drops a
 * request and polls for a reply file. Both write under a hidden name and then rename, so a reader
 * that skips dot names never meets half a file. scriptText() fills in the limits from
 * ControlRequest, so the script and the application share them.
 */
#include "AgentKit/Helper/Helper.h"

#include "AgentKit/Control/ControlCommand.h"
#include "AgentKit/Control/ControlRequest.h"
#include "AgentKit/Control/FileDrop.h"
#include "LindricCore/TextOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lindric {

// A code of 0 is described as an input/output error, because the text for 0 would speak of
// success.
QString HelperError::description() const
{
    const QString reason = QString::fromLocal8Bit(std::strerror(code != 0 ? code : EIO));
    return QStringLiteral("Couldn't set up the helper command at \u201C%1\u201D: %2.").arg(path, reason);
}

namespace Helper {

namespace {

// The body of the script after the usage function. Placeholders: %1 the word
// limit, %2 the byte limit, %3 the byte limit in KB, %4 the number of looks
// for a reply, %5 the pause between looks.
constexpr const char *scriptBody = R"VASK(
post() {
  [ -n "${LINDRIC_INBOX-}" ] && [ -n "${LINDRIC_IDEA_ID-}" ] || return 0
  case "$1" in */*) return 0 ;; esac
  local hidden="$LINDRIC_INBOX/.$$.$RANDOM"
  if cat > "$hidden" 2>/dev/null; then
    mv -fT -- "$hidden" "$LINDRIC_INBOX/$LINDRIC_IDEA_ID.$1.${EPOCHSECONDS:-$(date +%s)}.$$.$RANDOM.json" 2>/dev/null \
      || rm -f -- "$hidden" 2>/dev/null
  else
    rm -f -- "$hidden" 2>/dev/null
  fi
  return 0
}

control() {
  if [ -z "${LINDRIC_REQUESTS-}" ] || [ -z "${LINDRIC_REPLIES-}" ] || [ -z "${LINDRIC_IDEA_ID-}" ]; then
    echo "vask: run this in one of the app's sessions" >&2
    exit 2
  fi
  if [ $# -gt %1 ]; then
    echo "vask: more than %1 words; put the task in quotes" >&2
    exit 2
  fi
  local id="${EPOCHSECONDS:-$(date +%s)}-$$-$RANDOM$RANDOM"
  local hidden="$LINDRIC_REQUESTS/.$id"
  local request="$LINDRIC_REQUESTS/$LINDRIC_IDEA_ID.$id.request"
  local reply="$LINDRIC_REPLIES/$id"
  if ! { printf '%s\0' "$PWD" "$@" > "$hidden"; } 2>/dev/null; then
    rm -f -- "$hidden" 2>/dev/null
    exit 1
  fi
  local size
  size=$(wc -c < "$hidden" 2>/dev/null) || { rm -f -- "$hidden" 2>/dev/null; exit 1; }
  if [ "$size" -gt %2 ]; then
    rm -f -- "$hidden"
    echo "vask: that's too long; keep it under %3 KB" >&2
    exit 2
  fi
  if ! mv -fT -- "$hidden" "$request" 2>/dev/null; then
    rm -f -- "$hidden" 2>/dev/null
    exit 1
  fi
  local looks=0 code
  while :; do
    if [ -f "$reply" ] && [ ! -L "$reply" ]; then
      code=
      { IFS= read -r code; cat; } < "$reply"
      rm -f -- "$reply"
      case "$code" in
        '' | *[!0-9]*) exit 1 ;;
      esac
      exit "$code"
    fi
    looks=$((looks + 1))
    [ "$looks" -lt %4 ] || break
    sleep %5
  done
  rm -f -- "$request" 2>/dev/null
  echo "vask: the app didn't answer. Is it open?" >&2
  exit 1
}

case "${1-}" in
  show)
    if [ -z "${2-}" ]; then
      echo "usage: vask show <file or url>" >&2
      exit 2
    fi
    case "$2" in
      http://* | https://* | /*) target=$2 ;;
      *) target="$PWD/$2" ;;
    esac
    printf '%s' "$target" | post show
    ;;
  hook)
    post "${2-}"
    ;;
  codex-notify)
    shift
    json=
    [ $# -gt 0 ] && json=${!#}
    printf '%s' "$json" | post codex
    if [ $# -gt 1 ]; then
      command -- "${@:1:$#-1}" "$json" < /dev/null > /dev/null 2>&1 &
    fi
    ;;
  sessions | projects | new | pin | unpin | remote-control | add-project)
    control "$@"
    ;;
  help | -h | --help)
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac
exit 0
)VASK";

std::expected<void, HelperError> makeFolder(const QString &path, bool privateFolder)
{
    // Missing parents (the data folder included) are private to the user too.
    const QString clean = QDir::cleanPath(path);
    // Climbs from the wanted folder to the nearest ancestor that exists, prepending so that
    // parents come first. If only /home/a exists, asking for /home/a/x/bin gives /home/a/x, then
    // /home/a/x/bin. Any stat failure counts as missing here; mkdir then reports the real reason.
    QStringList missing;
    for (QString at = clean; !at.isEmpty() && at != QLatin1String("/"); at = QFileInfo(at).path()) {
        struct stat status {};
        if (::stat(QFile::encodeName(at).constData(), &status) == 0)
            break;
        missing.prepend(at);
    }
    for (const QString &folder : missing) {
        // EEXIST is no failure: something else may have made the folder since the walk above.
        // Whether it really is a folder is settled below.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(HelperError{folder, errno});
    }
    // Looks at the result afresh, because the path may have existed all along, possibly as a plain
    // file, which gives ENOTDIR.
    struct stat status {};
    const QByteArray native = QFile::encodeName(clean);
    if (::stat(native.constData(), &status) != 0)
        return std::unexpected(HelperError{clean, errno});
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(HelperError{clean, ENOTDIR});
    // Tightens an exchange folder that already existed with other permissions. The mask includes
    // the set-ID and sticky bits, so 02700 is reset as well. Folders that aren't private keep the
    // mode they have.
    if (privateFolder && (status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return std::unexpected(HelperError{clean, errno});
    return {};
}

// The bytes go out under a unique dot name first, such as ".vask-" and a UUID. A failure comes
// back as a system error number and is reported against the final path, not the hidden one.
std::expected<void, HelperError> writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QFileInfo info(path);
    const QString hidden = QLatin1Char('.') + info.fileName() + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const int failure = FileDrop::writeAtomically(info.path(), hidden, info.fileName(), bytes, mode);
    if (failure != 0)
        return std::unexpected(HelperError{path, failure});
    return {};
}

} // namespace

QString scriptText(const ReplyWait &wait)
{
    const QString usage = ControlCommand::usage();
    // A help line reading just USAGE would end the here-document early, and bash would run the
    // rest of the help as commands. The check works in debug builds only.
    Q_ASSERT(!usage.split(QLatin1Char('\n')).contains(QLatin1String("USAGE")));
    QString text = QStringLiteral(
        "#!/bin/bash\n"
        "# Lets an idea's agent talk to the app. Written by the app at launch; edits are overwritten.\n"
        "# Run `vask help` for the commands.\n"
        "\n"
        "usage() {\n"
        "  cat <<'USAGE'\n");
    text += usage;
    // The leading line break puts the closing word on a line of its own, which the here-document
    // needs, even when the help text doesn't end in a break.
    text += QStringLiteral("\nUSAGE\n}\n");
    // arg() is applied to the body alone, so a percent sign in the help text stays as it is, and
    // the body's own "%s" survives because it has no digit after the percent sign. With the
    // default wait the loop looks 300 times with 299 pauses of 0.05 seconds between, so it gives
    // up after about 15 seconds.
    text += QString::fromUtf8(scriptBody)
                .arg(ControlRequest::maxArguments)
                .arg(ControlRequest::maxBodyBytes)
                .arg(ControlRequest::maxBodyBytes / 1024)
                .arg(wait.replyLooks)
                .arg(wait.replyPause);
    return text;
}

// Built on the first call and kept until the program ends, so the reference stays valid.
const QString &script()
{
    static const QString text = scriptText(ReplyWait{});
    return text;
}

QByteArray claudeSettings(const QString &helper)
{
    // The second word of each pair becomes the kind word in the event file's name, which
    // HookEvent::take() compares against. Change one and the other has to follow, or the events
    // are dropped.
    static const std::pair<const char *, const char *> events[] = {
        {"SessionStart", "session"}, {"UserPromptSubmit", "prompt"}, {"PostToolUse", "tool"},
        {"Notification", "notification"}, {"Stop", "stop"},
    };
    QJsonObject hooks;
    for (const auto &[event, kind] : events) {
        // The command is a line for a shell, so the helper's path is quoted; a data folder with a
        // space in it would otherwise split into two words.
        const QJsonObject command{
            {QStringLiteral("type"), QStringLiteral("command")},
            {QStringLiteral("command"), shellQuoted(helper) + QStringLiteral(" hook ") + QLatin1String(kind)},
        };
        const QJsonObject entry{{QStringLiteral("hooks"), QJsonArray{command}}};
        hooks.insert(QLatin1String(event), QJsonArray{entry});
    }
    // Lists just the commands that read or explain, under both names of the helper. Those that
    // change something, such as new or pin, are left to Claude Code's usual permission rules.
    const QJsonArray allow{
        QStringLiteral("Bash(vask sessions)"), QStringLiteral("Bash(vask projects)"),
        QStringLiteral("Bash(vask help)"), QStringLiteral("Bash(lindric sessions)"),
        QStringLiteral("Bash(lindric projects)"), QStringLiteral("Bash(lindric help)"),
    };
    const QJsonObject settings{
        {QStringLiteral("hooks"), hooks},
        {QStringLiteral("permissions"), QJsonObject{{QStringLiteral("allow"), allow}}},
    };
    // QJsonObject keeps its keys sorted, so the output has sorted keys.
    return QJsonDocument(settings).toJson(QJsonDocument::Indented);
}

std::expected<void, HelperError> linkLegacyName(const AppPaths &paths)
{
    const QString folder = QFileInfo(paths.legacyHelper()).path();
    const QString temporary = folder + QStringLiteral("/.lindric-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The target is a bare file name, so the link still works after the whole data folder has been
    // moved.
    const QByteArray target = QFile::encodeName(QFileInfo(paths.helper()).fileName());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // symlink() fails when the name is taken, so the link is made under a temporary name and
    // renamed over the old one. The legacy name is then never absent in between.
    if (::symlink(target.constData(), temporaryName.constData()) != 0)
        return std::unexpected(HelperError{paths.legacyHelper(), errno});
    if (::rename(temporaryName.constData(), QFile::encodeName(paths.legacyHelper()).constData()) != 0) {
        // Saved before unlink(), which may set errno itself.
        const int failure = errno;
        ::unlink(temporaryName.constData());
        return std::unexpected(HelperError{paths.legacyHelper(), failure != 0 ? failure : EIO});
    }
    return {};
}

std::expected<void, HelperError> install(const AppPaths &paths)
{
    const QString hooks = QFileInfo(paths.claudeSettings()).path();
    // The flag marks the folders through which script and application exchange files; makeFolder()
    // holds these at 0700.
    const std::pair<QString, bool> folders[] = {
        {paths.bin(), false}, {paths.inbox(), true}, {paths.requests(), true},
        {paths.replies(), true}, {hooks, false},
    };
    for (const auto &[folder, exchange] : folders)
        if (auto made = makeFolder(folder, exchange); !made)
            return made;

    // The helper is written before the settings that call it, so a first install that fails here
    // leaves no hooks pointing at a missing program.
    if (auto written = writeFile(paths.helper(), script().toUtf8(), 0755); !written)
        return written;
    if (auto linked = linkLegacyName(paths); !linked)
        return linked;
    // Hooks run in the session's folder, where a relative path would lead elsewhere.
    const QString helper = QFileInfo(paths.helper()).absoluteFilePath();
    return writeFile(paths.claudeSettings(), claudeSettings(helper), 0644);
}

} // namespace Helper

} // namespace lindric
