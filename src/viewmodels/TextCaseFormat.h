#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The output text case the user chooses. The raw value is at once the stored form, the
// display name and the identity.
class TextCaseFormat final {
public:
    enum Case { normal, lowercase, uppercase, titleCase, camelCase };

    constexpr TextCaseFormat(Case value) : m_case(value) {}

    // Exactly one of the five raw values (case-sensitive, whole string); anything else is
    // no format, and readers then use `normal`.
    static std::optional<TextCaseFormat> fromRawValue(const QString &rawValue);
    static const QList<TextCaseFormat> &allCases();

    QString rawValue() const;
    QString id() const { return rawValue(); }
    Case value() const { return m_case; }

    QString apply(const QString &text) const;

    static QString titleCased(const QString &text);
    static QString camelCased(const QString &text);

    friend bool operator==(TextCaseFormat a, TextCaseFormat b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(TextCaseFormat format, size_t seed = 0)
{
    return qHash(format.rawValue(), seed);
}

} // namespace quillora
