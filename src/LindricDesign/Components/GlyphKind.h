#pragma once

#include "LindricCore/Records.h"

#include <QString>

namespace lindric {

// The kinds of project glyph, each drawn with a symbol.
enum class GlyphKind { website, video, model3D, deck, folder, terminal };

template <> struct EnumCases<GlyphKind> {
    static constexpr std::array all{GlyphKind::website, GlyphKind::video,  GlyphKind::model3D,
                                    GlyphKind::deck,    GlyphKind::folder, GlyphKind::terminal};
};

QString rawValue(GlyphKind kind);
inline QString id(GlyphKind kind) { return rawValue(kind); }
// "globe", "film", "cube", "doc.richtext", "folder", "terminal".
QString symbol(GlyphKind kind);
// The glyph of a project kind: the kind of the same name, terminal for quick sessions.
GlyphKind glyphKind(ProjectKind kind);

} // namespace lindric
