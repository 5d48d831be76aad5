/*
 * Parses and orders version numbers while keeping each component as its digit string. parse strips
 * leading zeros and trailing 0 components, so equal versions give equal lists. Comparison then
 * needs only string length and text order.
 */
#include "services/app/SoftwareVersion.h"

namespace quillora {

namespace {

bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Two components without leading zeros: the longer is the larger number.
std::strong_ordering compareComponents(const QString &left, const QString &right)
{
    // Example: "10" against "9" has sizes 2 and 1, so 10 is the larger without any conversion to a
    // number.
    if (left.size() != right.size())
        return left.size() <=> right.size();
    const int order = left.compare(right);
    return order <=> 0;
}

} // namespace

std::optional<SoftwareVersion> SoftwareVersion::parse(const QString &text)
{
    QStringList components = text.trimmed().split(QLatin1Char('.'));
    for (QString &component : components) {
        if (!isDigits(component))
            return std::nullopt;
        int zeros = 0;
        // Stops one short of the end, so "000" becomes "0" rather than empty, and "007" becomes
        // "7".
        while (zeros < component.size() - 1 && component.at(zeros) == QLatin1Char('0'))
            ++zeros;
        component.remove(0, zeros);
    }
    while (!components.isEmpty() && components.last() == QLatin1String("0"))
        components.removeLast();
    return SoftwareVersion(std::move(components));
}

std::strong_ordering operator<=>(const SoftwareVersion &left, const SoftwareVersion &right)
{
    const qsizetype shared = std::min(left.m_components.size(), right.m_components.size());
    for (qsizetype i = 0; i < shared; ++i) {
        const std::strong_ordering order = compareComponents(left.m_components.at(i), right.m_components.at(i));
        if (order != 0)
            return order;
    }
    // What is left of the longer one is not all zeros: it is the larger.
    return left.m_components.size() <=> right.m_components.size();
}

} // namespace quillora
