/*
 * Looks up and edits an ordered list of header fields by case-insensitive name. value() and
 * contains() go by the first match, set() collapses duplicates into one field, and remove() drops
 * every match.
 */
#include "services/net/HttpHeaders.h"

namespace quillora {

static bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray HttpHeaders::value(const QByteArray &name) const
{
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            return field.second;
    }
    return {};
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            return true;
    }
    return false;
}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    // With [A:1, b:2, a:3], set("a", "x") gives [a:x, b:2]: the first match takes the caller's
    // spelling and value in place, and later matches are erased.
    bool placed = false;
    for (auto it = m_fields.begin(); it != m_fields.end();) {
        if (!sameName(it->first, name)) {
            ++it;
        } else if (!placed) {
            *it = {name, value};
            placed = true;
            ++it;
        } else {
            it = m_fields.erase(it);
        }
    }
    if (!placed)
        m_fields.append({name, value});
}

void HttpHeaders::remove(const QByteArray &name)
{
    m_fields.removeIf([&](const Field &field) { return sameName(field.first, name); });
}

} // namespace quillora
