/*
 * Maps a Layout to its lower-case text; a value outside the cases gives a null string.
 */
#include "App/Model/Library/LibraryTypes.h"

namespace lindric {

QString rawValue(Layout layout)
{
    switch (layout) {
    case Layout::grid: return QStringLiteral("grid");
    case Layout::focus: return QStringLiteral("focus");
    case Layout::compare: return QStringLiteral("compare");
    }
    return {};
}

} // namespace lindric
