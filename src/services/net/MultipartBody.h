#pragma once

#include <QByteArray>
#include <QString>

namespace quillora {

// A multipart/form-data body built by hand, byte for byte:
//   "--" boundary CRLF
//   "Content-Disposition: form-data; name=" DQ name DQ [ "; filename=" DQ file DQ ] CRLF
//   [ "Content-Type: " type CRLF ] CRLF
//   value CRLF
// for each part, closed by "--" boundary "--" CRLF.
class MultipartBody final {
public:
    // `reserve`: bytes to set aside at once (a file part's size and some room).
    explicit MultipartBody(QByteArray boundary, qsizetype reserve = 0);

    // A new boundary: the canonical upper-case text of a random UUID.
    static QByteArray uuidBoundary();

    const QByteArray &boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=" and the boundary.
    QByteArray contentType() const;

    void appendField(const QString &name, const QByteArray &value);
    void appendFile(const QString &name, const QString &fileName, const QByteArray &contentType, const QByteArray &bytes);
    void finish();

    const QByteArray &data() const { return m_data; }

private:
    void appendDelimiter();

    QByteArray m_boundary;
    QByteArray m_data;
};

} // namespace quillora
