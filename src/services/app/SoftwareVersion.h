#pragma once

#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

namespace quillora {

// A release's version number: whole numbers separated by dots ("1.10.2"), compared
// component by component, a missing component counting as 0 (1.10 > 1.9, 1.2 == 1.2.0).
class SoftwareVersion final {
public:
    // None for anything but dot-separated decimal digits (surrounding spaces aside).
    static std::optional<SoftwareVersion> parse(const QString &text);

    friend bool operator==(const SoftwareVersion &, const SoftwareVersion &) = default;
    friend std::strong_ordering operator<=>(const SoftwareVersion &left, const SoftwareVersion &right);

private:
    explicit SoftwareVersion(QStringList components) : m_components(std::move(components)) {}

    // Without leading zeros and without trailing 0 components, so that equal versions are
    // equal lists; kept as digits, so no component is too large to compare.
    QStringList m_components;
};

} // namespace quillora
