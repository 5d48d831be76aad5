#pragma once

#include <QString>

namespace quillora {

// Number of user-perceived characters (grapheme clusters) in `text`.
int characterCount(const QString &text);

// The first `count` user-perceived characters, never splitting an emoji or a combining sequence.
QString firstCharacters(const QString &text, int count);

// The first `count` characters followed by "..." when the text is longer, else the whole text.
QString truncatedWithEllipsis(const QString &text, int count);

} // namespace quillora
