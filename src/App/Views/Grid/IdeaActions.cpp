/*
 * Builds an idea's menu and carries out its choices through the library. Filling reads the idea
 * once to decide which items to offer; each item keeps only a guarded library pointer and the
 * idea's id, and looks the idea up again when triggered. If the library or the idea is gone by
 * then, the choice does nothing.
 */
#include "App/Views/Grid/IdeaActions.h"

#include "App/Model/Library/Library.h"
#include "Platform/Desktop/Desktop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

namespace lindric::IdeaActions {

namespace {

// These are free functions without a QObject's tr, so the translation context is named here.
QString tr(const char *text) { return QCoreApplication::translate("IdeaActions", text); }

std::optional<Idea> find(const Library *library, const QUuid &id)
{
    return library->storedIdea(id);
}

} // namespace

QString goneText(bool inPlace, const QString &path)
{
    return inPlace ? tr("Its folder is gone from %1.").arg(path) : tr("Its copy is gone from %1.").arg(path);
}

void showInFiles(Library *library, const QUuid &ideaID)
{
    if (!library)
        return;
    const auto idea = find(library, ideaID);
    if (!idea)
        return;
    if (!QFileInfo(idea->copyPath).isDir()) {
        library->setNotice(goneText(idea->isInPlace(), idea->copyPath));
        return;
    }
    Desktop::reveal(idea->copyPath);
}

void fill(QMenu *menu, Library *library, const QUuid &ideaID)
{
    if (!menu || !library)
        return;
    const auto idea = find(library, ideaID);
    if (!idea)
        return;
    QPointer<Library> model(library);
    const QUuid id = ideaID;
    // Each action looks the idea up again when chosen: the menu may outlive a change.
    auto act = [model, id](void (*run)(Library &, const Idea &)) {
        // Wraps a plain function as a slot, which is why the lambdas passed in below capture
        // nothing and get the library and the current idea as arguments.
        return [model, id, run] {
            if (!model)
                return;
            if (const auto current = find(model, id))
                run(*model, *current);
        };
    };

    QAction *pin = menu->addAction(idea->pinnedAt ? tr("Unpin") : tr("Pin"));
    QObject::connect(pin, &QAction::triggered, menu, act([](Library &l, const Idea &i) { l.togglePin(i); }));

    const auto project = library->project(ideaID);
    const bool quick = project && project->kind == ProjectKind::quick;
    // An idea without a project counts as not quick, so only working in place hides the item for
    // it.
    if (!quick && !idea->isInPlace()) {
        QAction *keep = menu->addAction(tr("Keep This One"));
        QObject::connect(keep, &QAction::triggered, menu, act([](Library &l, const Idea &i) { l.keep(i); }));
    }

    QAction *show = menu->addAction(tr("Show in Files"));
    // Needs no wrapper: showInFiles does its own checks for a null library and a missing idea.
    QObject::connect(show, &QAction::triggered, menu, [model, id] { showInFiles(model, id); });

    menu->addSeparator();

    QAction *close = menu->addAction(tr("Close Idea"));
    QObject::connect(close, &QAction::triggered, menu, act([](Library &l, const Idea &i) { l.close(i); }));
}

} // namespace lindric::IdeaActions
