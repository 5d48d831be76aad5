#include "services/net/FormatFixed.h"

#include <charconv>

namespace quillora {

QString formatFixed(double value, int decimals)
{
    // std::to_chars formats as printf does in the "C" locale, without reading any locale.
    char buffer[400]; // room for the largest double in fixed notation with a few decimals
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace quillora
