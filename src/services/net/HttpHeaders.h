#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace quillora {

// Header fields in the order they are sent or were received. Names compare
// case-insensitively, as HTTP wants.
class HttpHeaders final {
public:
    using Field = QPair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields) : m_fields(fields) {}

    // The first field of that name; empty when absent.
    QByteArray value(const QByteArray &name) const;
    bool contains(const QByteArray &name) const;
    // Replaces every field of that name by one, kept at the first one's place (else appended).
    void set(const QByteArray &name, const QByteArray &value);
    void append(const QByteArray &name, const QByteArray &value) { m_fields.append({name, value}); }
    void remove(const QByteArray &name);

    const QList<Field> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

private:
    QList<Field> m_fields;
};

} // namespace quillora
