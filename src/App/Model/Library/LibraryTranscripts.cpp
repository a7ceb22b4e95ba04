// Following Claude transcripts for renames, and naming blank sessions.

#include "App/Model/Library/Library.h"

#include "AgentKit/Claude/ClaudeTranscript.h"
#include "App/Model/Ideas/IdeaNamer.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace lindric {

namespace {
// Between the idea's title and what the conversation adds to it.
const QString titleSeparator = QStringLiteral(" \u00B7 ");
} // namespace

std::optional<Idea> Library::storedIdea(const QUuid &id) const
{
    const std::optional<Project> holder = project(id);
    if (!holder)
        return std::nullopt;
    const auto found = std::find_if(holder->ideas.begin(), holder->ideas.end(),
                                    [&](const Idea &idea) { return idea.id == id; });
    return found == holder->ideas.end() ? std::nullopt : std::optional<Idea>(*found);
}

void Library::watchTranscript(const QString &file, const QUuid &id)
{
    const auto known = m_transcripts.constFind(id);
    if (known != m_transcripts.cend() && known->file == file)
        return; // followed already, from where it was read
    m_transcripts.insert(id, FollowedTranscript{file, 0});
    followRename(id, {std::chrono::milliseconds(0)});
}

void Library::followRename(const QUuid &id, std::vector<std::chrono::milliseconds> delays)
{
    if (!m_transcripts.contains(id))
        return;
    readTranscript(id, std::move(delays));
}

QCoro::Task<> Library::readTranscript(QUuid id, std::vector<std::chrono::milliseconds> delays)
{
    QPointer<Library> self(this);
    for (const std::chrono::milliseconds delay : delays) {
        if (delay.count() > 0) {
            QCoro::Task<> wait = QCoro::sleepFor(delay);
            co_await wait;
            if (!self)
                co_return;
        }
        const auto followed = self->m_transcripts.constFind(id);
        if (followed == self->m_transcripts.cend())
            co_return;
        const FollowedTranscript from = *followed;
        QFuture<ClaudeTranscript::Changes> reading =
            QtConcurrent::run([from] { return ClaudeTranscript::changes(from.file, from.end); });
        const ClaudeTranscript::Changes changes = co_await reading;
        if (!self)
            co_return;
        // A hook may have reported another transcript meanwhile.
        const auto now = self->m_transcripts.constFind(id);
        if (now == self->m_transcripts.cend() || now->file != from.file)
            co_return;
        self->m_transcripts.insert(id, FollowedTranscript{from.file, changes.end});
        // The first read of a transcript sees its whole history: a state found
        // there says nothing about the agent that runs now.
        if (changes.remoteControl && from.end > 0)
            self->followRemoteControl(*changes.remoteControl, id);
        if (changes.title)
            self->renameFromTranscript(id, *changes.title);
    }
}

void Library::renameFromTranscript(const QUuid &id, const QString &title)
{
    const std::optional<Idea> stored = storedIdea(id);
    if (!stored)
        return;
    // A title made of the idea's title, the separator and more becomes the more.
    const QString prefix = stored->title + titleSeparator;
    QString renamed = title;
    if (renamed.startsWith(prefix) && renamed.size() > prefix.size())
        renamed = renamed.mid(prefix.size());
    if (renamed == stored->title)
        return;
    updateIdea(id, [renamed](Idea &idea) { idea.title = renamed; });
}

void Library::nameBlankSession(const QUuid &id, const QString &prompt)
{
    const std::optional<Idea> stored = storedIdea(id);
    // Only a session started without a task and never renamed gets a name here.
    if (!stored || !stored->task.isEmpty() || stored->title != IdeaNamer::blankTitle())
        return;
    const QString quick = IdeaNamer::quickTitle(prompt);
    updateIdea(id, [quick](Idea &idea) { idea.title = quick; });
    nameFromModel(id, prompt, quick);
}

QCoro::Task<> Library::nameFromModel(QUuid id, QString prompt, QString quickTitle)
{
    QPointer<Library> self(this);
    QCoro::Task<std::optional<QString>> asking = IdeaNamer::title(prompt);
    const std::optional<QString> title = co_await asking;
    if (!self || !title)
        co_return;
    // Anything that renamed the idea meanwhile wins over the model.
    const std::optional<Idea> stored = self->storedIdea(id);
    if (!stored || stored->title != quickTitle)
        co_return;
    const QString named = *title;
    self->updateIdea(id, [named](Idea &idea) { idea.title = named; });
}

} // namespace lindric
