#pragma once

#include <QString>

namespace quillora {

// `value` with `decimals` digits after the point, exactly as C's "%.<decimals>f" writes it in
// the "C" locale (a point, no grouping, ties rounded as printf rounds them), whatever the
// process's or Qt's locale. QString::number would round 12.5 to "13" where "%.0f" gives "12".
QString formatFixed(double value, int decimals);

} // namespace quillora
