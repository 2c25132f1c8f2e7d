// The built-in glyph tables: GB2312 at 24 and 16 pixels and ASCII at 12 x 24 and 8 x 16,
// rendered at build time from the Noto Sans Mono CJK font into the glyph format.
#pragma once
#include "appui/screen_draw.h"

namespace zel {

const GlyphTables& BuiltInGlyphTables();

}  // namespace zel
