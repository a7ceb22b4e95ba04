/*
 * Turns an event file from the inbox into a HookEvent, using it up on the way. take() gets the
 * idea and the kind word from the file's name, then fills in the details from the body. For most
 * words the body is JSON whose members are all optional, so a stop or tool event counts even when
 * its body can't be parsed; for "show" the body is the bare target. The hash functions cover the
 * same fields as the defaulted equality, so equal events hash alike.
 */
#include "AgentKit/Hooks/HookEvent.h"

#include "AgentKit/Control/FileDrop.h"
#include "AgentKit/Control/SmallFile.h"

#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace lindric {

namespace {

// A member counts only when it is text; empty text counts as absent.
std::optional<QString> text(const QJsonObject &object, QLatin1StringView key)
{
    // A missing key gives an undefined value, which isn't a string, so it ends here too.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    QString s = value.toString();
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

// A member counts only when it is a list whose elements are all text.
std::optional<QStringList> texts(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

// Applies the rule of text() to a string taken out of a list, where texts() lets empty elements
// through.
std::optional<QString> nonEmpty(std::optional<QString> s)
{
    if (s && s->isEmpty())
        return std::nullopt;
    return s;
}

// The slash is left out on purpose: it is what lets slashCommand() tell a path from a command.
bool isCommandCharacter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u':' || c == u'-';
}

} // namespace

std::optional<QString> HookEvent::slashCommand(const QString &prompt)
{
    qsizetype i = 0;
    while (i < prompt.size() && prompt.at(i).isSpace())
        ++i;
    if (i >= prompt.size() || prompt.at(i) != QLatin1Char('/'))
        return std::nullopt;
    const qsizetype start = ++i;
    while (i < prompt.size() && isCommandCharacter(prompt.at(i).unicode()))
        ++i;
    // Covers "/" alone and "/ text", where no name follows the slash.
    if (i == start)
        return std::nullopt;
    // The name must end at white space or at the end of the prompt. "/usr/bin is full" stops at
    // the second slash and so is an ordinary prompt.
    if (i < prompt.size() && !prompt.at(i).isSpace())
        return std::nullopt;
    return prompt.mid(start, i - start).toLower();
}

std::optional<HookEvent> HookEvent::take(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // Has to come before the removal is set up: the helper script writes under a dot name and
    // renames afterwards, and deleting such a file would lose an event still being written.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".json")))
        return std::nullopt;
    // From here on each return removes the file, so a malformed event isn't met again on the next
    // pass.
    FileDrop::RemoveOnExit removal(path);

    // "ID.stop.17.42.9.json" gives six parts, of which the first two matter. The least accepted is
    // "ID.stop.json"; "ID.json" has no kind word.
    const QStringList parts = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return std::nullopt;
    const std::optional<QUuid> idea = FileDrop::strictUuid(parts[0]);
    if (!idea)
        return std::nullopt;
    const QString &word = parts[1];

    const SmallFile::Read read = SmallFile::read(path, maxBodyBytes);
    if (read.kind != SmallFile::Read::Kind::data)
        return std::nullopt;

    // Stays empty when the body isn't a JSON object, and each lookup below then finds nothing.
    QJsonObject body;
    {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            body = document.object();
    }

    HookEvent event;
    event.ideaID = *idea;
    if (word == u"prompt") {
        event.kind = Working{};
        std::optional<QString> prompt = text(body, QLatin1StringView("prompt"));
        // A slash command still shows that the agent is working, but its text isn't kept as the
        // prompt.
        if (prompt && !slashCommand(*prompt))
            event.prompt = prompt;
        event.sessionID = text(body, QLatin1StringView("session_id"));
    } else if (word == u"tool") {
        event.kind = Working{};
    } else if (word == u"notification") {
        const std::optional<QString> type = text(body, QLatin1StringView("notification_type"));
        event.kind = NeedsYou{text(body, QLatin1StringView("message")), type == QLatin1String("idle_prompt")};
    } else if (word == u"stop") {
        event.kind = Done{};
    } else if (word == u"session") {
        // A fresh start needs no identifier. Any other source, or none, counts as a continued
        // conversation and is dropped if it doesn't say which one.
        const std::optional<QString> source = text(body, QLatin1StringView("source"));
        if (source == QLatin1String("startup") || source == QLatin1String("clear")) {
            event.kind = Started{};
        } else if (const std::optional<QString> id = text(body, QLatin1StringView("session_id"))) {
            event.kind = Session{*id};
        } else {
            return std::nullopt;
        }
    } else if (word == u"show") {
        // The target is read as plain text, and bytes that aren't UTF-8 drop the event. The flag
        // keeps a leading byte order mark as part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QString target = decoder.decode(read.bytes);
        if (decoder.hasError())
            return std::nullopt;
        event.kind = Show{std::move(target)};
    } else if (word == u"codex") {
        // A missing type compares unequal as well, so a notification that doesn't say what it is
        // gets dropped.
        if (text(body, QLatin1StringView("type")) != QLatin1String("agent-turn-complete"))
            return std::nullopt;
        event.kind = Done{};
        if (const std::optional<QStringList> messages = texts(body, QLatin1StringView("input-messages"));
            messages && !messages->isEmpty())
            event.prompt = nonEmpty(messages->first());
        event.sessionID = text(body, QLatin1StringView("thread-id"));
    } else {
        return std::nullopt;
    }
    event.transcriptPath = text(body, QLatin1StringView("transcript_path"));
    return event;
}

size_t HookEvent::kindHash(const Kind &kind, size_t seed) noexcept
{
    // The index goes in first so that the kinds without fields differ from one another, and so
    // that a Session and a Show holding the same text do too.
    seed = ::qHash(kind.index(), seed);
    if (const auto *needs = std::get_if<HookEvent::NeedsYou>(&kind))
        return qHashMulti(seed, needs->message.value_or(QString()), needs->message.has_value(), needs->atPrompt);
    if (const auto *session = std::get_if<HookEvent::Session>(&kind))
        return qHashMulti(seed, session->id);
    if (const auto *show = std::get_if<HookEvent::Show>(&kind))
        return qHashMulti(seed, show->target);
    return seed;
}

size_t HookEvent::hash(size_t seed) const noexcept
{
    seed = kindHash(kind, seed);
    // Hashing has_value() beside the text keeps an absent string apart from an empty one. A field
    // left out of the equality must stay out of here, or equal events could hash differently.
    return qHashMulti(seed, ideaID, prompt.has_value(), prompt.value_or(QString()), sessionID.has_value(),
                      sessionID.value_or(QString()), transcriptPath.has_value(),
                      transcriptPath.value_or(QString()));
}

} // namespace lindric
