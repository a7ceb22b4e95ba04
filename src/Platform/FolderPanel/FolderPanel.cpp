/*
 * Answers a folder request either through an installed chooser or through a modal Qt dialog,
 * giving no value when nothing was picked. Both paths start in chooseFolder(), which reads the
 * function-local static slot that setChooser() writes.
 */
#include "Platform/FolderPanel/FolderPanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

namespace lindric::FolderPanel {

namespace {

Chooser &replacement()
{
    static Chooser chooser;
    return chooser;
}

std::optional<QString> runDialog(const Texts &texts)
{
    // The cast also yields null when no application object exists, so QFileDialog, a widget, is
    // not built without a QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    QFileDialog dialog(QApplication::activeWindow(), texts.title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, texts.accept);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

} // namespace

std::optional<QString> chooseFolder(const Texts &texts)
{
    // An empty std::function tests false, which selects the real dialog.
    if (const Chooser &chooser = replacement())
        return chooser(texts);
    return runDialog(texts);
}

void setChooser(Chooser chooser)
{
    replacement() = std::move(chooser);
}

} // namespace lindric::FolderPanel
