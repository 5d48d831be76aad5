/*
 * Switches Qt's default locale to German, then tries to build a German locale with localedef in
 * the temporary folder and move the C library's LC_NUMERIC onto it. It records whether printf now
 * writes a decimal comma. The destructor puts back both earlier locales.
 */
#include "CommaDecimalLocale.h"

#include <QProcess>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace quillora::test {

CommaDecimalLocale::CommaDecimalLocale()
{
    // m_previousQtLocale was default-constructed before this body runs, so it already holds the
    // old default.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the returned string. A null
    // result falls back to "C".
    m_previousNumeric = current ? current : "C";

    if (!m_directory.isValid())
        return;
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     m_directory.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (!localedef.waitForFinished(30000) || localedef.exitStatus() != QProcess::NormalExit)
        return;
    // glibc reads LOCPATH on every setlocale call.
    qputenv("LOCPATH", m_directory.path().toLocal8Bit());
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.2f", 0.25);
        // With a comma locale 0.25 prints as "0,25", and otherwise as "0.25", which leaves the
        // flag false.
        m_cLibraryUsesComma = std::strcmp(buffer, "0,25") == 0;
    }
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_NUMERIC, m_previousNumeric.c_str());
    qunsetenv("LOCPATH");
    QLocale::setDefault(m_previousQtLocale);
}

} // namespace quillora::test
