#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace quillora::test {

// A stand-in for xdg-open (what Qt runs to open a URL on a desktop without its own handler)
// in `binDir`, which writes the URL it got to `record` (whole, or not at all). Put `binDir`
// first on PATH, of this process or of the one that opens.
inline bool installXdgOpenStandIn(const QString &binDir, const QString &record)
{
    if (!QDir().mkpath(binDir))
        return false;
    QFile script(binDir + QStringLiteral("/xdg-open"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    const QByteArray target = record.toUtf8();
    script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + target + ".tmp\" && mv \"" + target + ".tmp\" \"" + target
                 + "\"\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace quillora::test
