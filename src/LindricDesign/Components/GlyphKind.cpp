/*
 * Translates glyph kinds into their raw strings and symbol names, and project kinds into glyph
 * kinds, with one switch per mapping and no stored state.
 */
#include "LindricDesign/Components/GlyphKind.h"

namespace lindric {

QString rawValue(GlyphKind kind)
{
    switch (kind) {
    case GlyphKind::website: return QStringLiteral("website");
    case GlyphKind::video: return QStringLiteral("video");
    case GlyphKind::model3D: return QStringLiteral("model3D");
    case GlyphKind::deck: return QStringLiteral("deck");
    case GlyphKind::folder: return QStringLiteral("folder");
    case GlyphKind::terminal: return QStringLiteral("terminal");
    }
    // Reached only by a value outside the listed kinds, such as one made by a cast; the result is
    // then a null string.
    return {};
}

QString symbol(GlyphKind kind)
{
    switch (kind) {
    case GlyphKind::website: return QStringLiteral("globe");
    case GlyphKind::video: return QStringLiteral("film");
    case GlyphKind::model3D: return QStringLiteral("cube");
    case GlyphKind::deck: return QStringLiteral("doc.richtext");
    case GlyphKind::folder: return QStringLiteral("folder");
    case GlyphKind::terminal: return QStringLiteral("terminal");
    }
    return {};
}

GlyphKind glyphKind(ProjectKind kind)
{
    switch (kind) {
    case ProjectKind::website: return GlyphKind::website;
    case ProjectKind::video: return GlyphKind::video;
    case ProjectKind::model3D: return GlyphKind::model3D;
    case ProjectKind::deck: return GlyphKind::deck;
    case ProjectKind::folder: return GlyphKind::folder;
    // The one kind without a glyph of its own name.
    case ProjectKind::quick: return GlyphKind::terminal;
    }
    // Falls back to a real glyph, so the result still has a symbol, unlike the empty strings
    // returned above.
    return GlyphKind::folder;
}

} // namespace lindric
