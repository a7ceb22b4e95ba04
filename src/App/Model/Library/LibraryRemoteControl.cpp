// Switching Claude remote control on and off.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::toggleRemoteControl(const Idea &) {}

void Library::switchIfWaiting(const QUuid &) {}

QCoro::Task<bool> Library::switchInPlace(QUuid, IdeaSession *, QString)
{
    co_return false;
}

void Library::followRemoteControl(bool, const QUuid &) {}

} // namespace lindric
