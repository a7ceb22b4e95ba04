// Keeping an idea: its copy becomes the project.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::keep(const Idea &) {}

} // namespace lindric
