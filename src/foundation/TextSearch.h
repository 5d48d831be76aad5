#pragma once

#include <QString>

namespace quillora {

// Whether `text` contains `query`, ignoring letter case but not accents or other marks:
// "CAFÉ" finds "café", "cafe" does not. Both are compared in composed form, and a match
// must begin and end between user-perceived characters, so "e" never finds the base letter
// of a decomposed "é". An empty query is contained in every text.
bool containsIgnoringCase(const QString &text, const QString &query);

} // namespace quillora
