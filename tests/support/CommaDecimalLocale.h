#pragma once

#include <QLocale>
#include <QTemporaryDir>

#include <string>

namespace quillora::test {

// Puts the process into a comma-decimal locale (German) while it lives: Qt's default locale
// always, and the C library's LC_NUMERIC when a German locale can be compiled with
// localedef into a temporary folder (the machine may lack the locale sources). The
// previous locales come back on destruction.
class CommaDecimalLocale final {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    // Whether printf("%.2f", 0.25) now writes "0,25".
    bool cLibraryUsesComma() const { return m_cLibraryUsesComma; }

private:
    QLocale m_previousQtLocale;
    std::string m_previousNumeric;
    QTemporaryDir m_directory;
    bool m_cLibraryUsesComma = false;
};

} // namespace quillora::test
