// Scope, selection, pins and layout: values derived from the library on each
// read, and the operations that move the selection.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::setScope(std::optional<Scope> scope)
{
    if (m_scope != scope) {
        m_scope = scope;
        emit scopeChanged();
    }
    applyScopeRule();
}

void Library::setLayout(Layout layout)
{
    if (m_layout == layout)
        return;
    m_layout = layout;
    emit layoutChanged();
}

std::vector<Project> Library::openProjects() const { return {}; }
std::optional<Project> Library::selectedProject() const { return std::nullopt; }
std::optional<Project> Library::projectInView() const { return std::nullopt; }
std::optional<Project> Library::project(const QUuid &) const { return std::nullopt; }
std::vector<Idea> Library::ideasInScope() const { return {}; }
std::vector<Idea> Library::pinnedIdeas() const { return {}; }
std::vector<Idea> Library::waitingIdeas() const { return {}; }
std::optional<Idea> Library::selectedIdea() const { return std::nullopt; }
bool Library::canCompare() const { return false; }
Layout Library::shownLayout() const { return m_layout; }
bool Library::isTyping() const { return false; }
void Library::select(const Idea &) {}
void Library::go(const Idea &) {}
void Library::selectIdea(int) {}
void Library::selectAdjacent(int) {}
void Library::jumpToWaiting() {}
void Library::togglePin(const Idea &) {}
void Library::updateIdea(const QUuid &, const std::function<void(Idea &)> &) {}
void Library::applyScopeRule() {}

} // namespace lindric
