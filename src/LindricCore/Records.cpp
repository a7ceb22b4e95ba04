/*
 * Gives the enumerations their stored and displayed names, and hashes the records. fromRaw
 * compares text with the rawValue spellings, so changing one makes text stored under the old
 * spelling unrecognised. The hashes pass one seed from field to field, and the containing records
 * feed their ideas through the Idea overload.
 */
#include "LindricCore/Records.h"

namespace lindric {

QString rawValue(AgentKind kind)
{
    switch (kind) {
    case AgentKind::claude: return QStringLiteral("claude");
    case AgentKind::codex: return QStringLiteral("codex");
    case AgentKind::deepseek: return QStringLiteral("deepseek");
    }
    // Reached only by a value outside the declared cases; the result is a null string.
    return {};
}

QString rawValue(ProjectKind kind)
{
    switch (kind) {
    case ProjectKind::website: return QStringLiteral("website");
    case ProjectKind::video: return QStringLiteral("video");
    case ProjectKind::model3D: return QStringLiteral("model3D");
    case ProjectKind::deck: return QStringLiteral("deck");
    case ProjectKind::folder: return QStringLiteral("folder");
    case ProjectKind::quick: return QStringLiteral("quick");
    }
    return {};
}

QString rawValue(IdeaStatus status)
{
    switch (status) {
    case IdeaStatus::working: return QStringLiteral("working");
    case IdeaStatus::needsYou: return QStringLiteral("needsYou");
    case IdeaStatus::done: return QStringLiteral("done");
    case IdeaStatus::failed: return QStringLiteral("failed");
    case IdeaStatus::idle: return QStringLiteral("idle");
    }
    return {};
}

QString displayName(AgentKind kind)
{
    switch (kind) {
    case AgentKind::claude: return QStringLiteral("Claude Code");
    case AgentKind::codex: return QStringLiteral("Codex");
    case AgentKind::deepseek: return QStringLiteral("DeepSeek");
    }
    return {};
}

// Each optional mixes in whether it is present, so an absent inPlace and a stored false are fed
// differently, just as == tells them apart, although isInPlace() returns false for both.
size_t qHash(const Idea &v, size_t seed)
{
    using detail::hashOptional;
    seed = qHashMulti(seed, v.id, v.title, v.task, v.agent, v.slug, v.copyPath);
    seed = hashOptional(v.branch, seed);
    seed = hashOptional(v.sessionID, seed);
    seed = hashOptional(v.result, seed);
    seed = hashOptional(v.locksResult, seed);
    seed = hashOptional(v.pinnedAt, seed);
    seed = hashOptional(v.remoteControl, seed);
    seed = hashOptional(v.inPlace, seed);
    return qHash(v.createdAt, seed);
}

size_t qHash(const Project &v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.name, v.path, v.kind, v.hue);
    seed = detail::hashOptional(v.baseBranch, seed);
    for (const Idea &idea : v.ideas)
        seed = qHash(idea, seed);
    // An empty list still contributes its size, 0. The :: is needed because the overloads in this
    // namespace hide Qt's integer qHash, and argument-dependent lookup finds nothing for a plain
    // integer.
    seed = ::qHash(v.ideas.size(), seed);
    return qHash(v.addedAt, seed);
}

size_t qHash(const ClosedIdea &v, size_t seed)
{
    seed = qHash(v.idea, seed);
    seed = qHash(v.projectID, seed);
    seed = detail::hashOptional(v.trashedPath, seed);
    return qHash(v.closedAt, seed);
}

} // namespace lindric
