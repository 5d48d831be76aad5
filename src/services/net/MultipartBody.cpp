#include "services/net/MultipartBody.h"

#include <QUuid>

namespace quillora {

namespace {

// A quoted name or file name must not end its quotes or its header line early; the
// characters that could are percent-encoded, as browsers do. Ordinary names are unchanged.
QByteArray quotedValue(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    utf8.replace("\r", "%0D").replace("\n", "%0A").replace("\"", "%22");
    return '"' + utf8 + '"';
}

} // namespace

MultipartBody::MultipartBody(QByteArray boundary, qsizetype reserve) : m_boundary(std::move(boundary))
{
    if (reserve > 0)
        m_data.reserve(reserve);
}

QByteArray MultipartBody::uuidBoundary()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

void MultipartBody::appendDelimiter()
{
    m_data += "--";
    m_data += m_boundary;
    m_data += "\r\n";
}

void MultipartBody::appendField(const QString &name, const QByteArray &value)
{
    appendDelimiter();
    m_data += "Content-Disposition: form-data; name=" + quotedValue(name) + "\r\n\r\n";
    m_data += value;
    m_data += "\r\n";
}

void MultipartBody::appendFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                               const QByteArray &bytes)
{
    appendDelimiter();
    m_data += "Content-Disposition: form-data; name=" + quotedValue(name) + "; filename=" + quotedValue(fileName) + "\r\n";
    m_data += "Content-Type: " + contentType + "\r\n\r\n";
    m_data += bytes;
    m_data += "\r\n";
}

void MultipartBody::finish()
{
    m_data += "--";
    m_data += m_boundary;
    m_data += "--\r\n";
}

} // namespace quillora
