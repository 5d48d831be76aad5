#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace quillora::test {

// What the clipboard owner helper offers: several types on one item, one of them binary.
inline QList<std::pair<QString, QByteArray>> clipboardFixture()
{
    static const char custom[] = "\x00\x01\x02\x7f\x80\xfe\xff\r\n\x00tail";
    return {
        {QStringLiteral("text/plain"), QStringLiteral("Kopiert: Grüße 🙂 東京\n").toUtf8()},
        {QStringLiteral("text/html"), QByteArrayLiteral("<p>Kopiert: <b>Gr&uuml;&szlig;e</b></p>")},
        {QStringLiteral("application/x-quillora-test"), QByteArray(custom, sizeof(custom) - 1)},
    };
}

} // namespace quillora::test
