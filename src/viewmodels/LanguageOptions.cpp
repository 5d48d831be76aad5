/*
 * Holds two fixed language tables and a lookup between codes and names. Each table is a
 * function-local static, built on the first call (C++ makes that first construction thread-safe)
 * and afterwards returned by reference to the same object for the life of the program. The
 * transcription table pairs a display name with a code and starts with an "Auto-Detect" row whose
 * code is empty. The target table holds names only and starts with "None". The two lists differ:
 * the target list has separate Simplified and Traditional Chinese and names absent from the
 * transcription list, so a name from one table cannot be assumed to exist in the other.
 */
#include "viewmodels/LanguageOptions.h"

namespace quillora {

const QList<TranscriptionLanguageOption> &transcriptionLanguageOptions()
{
    // Row order is display order. The first row must stay the empty-code "Auto-Detect" one,
    // because transcriptionLanguageName returns it both for an empty code and as its fallback.
    static const QList<TranscriptionLanguageOption> options{
        {QStringLiteral("Auto-Detect"), QString()},
        {QStringLiteral("Afrikaans"), QStringLiteral("af")},
        {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Bengali"), QStringLiteral("bn")},
        {QStringLiteral("Bulgarian"), QStringLiteral("bg")},
        {QStringLiteral("Catalan"), QStringLiteral("ca")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},
        {QStringLiteral("Croatian"), QStringLiteral("hr")},
        {QStringLiteral("Czech"), QStringLiteral("cs")},
        {QStringLiteral("Danish"), QStringLiteral("da")},
        {QStringLiteral("Dutch"), QStringLiteral("nl")},
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Estonian"), QStringLiteral("et")},
        {QStringLiteral("Filipino"), QStringLiteral("tl")},
        {QStringLiteral("Finnish"), QStringLiteral("fi")},
        {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("Galician"), QStringLiteral("gl")},
        {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Greek"), QStringLiteral("el")},
        {QStringLiteral("Gujarati"), QStringLiteral("gu")},
        {QStringLiteral("Hebrew"), QStringLiteral("he")},
        {QStringLiteral("Hindi"), QStringLiteral("hi")},
        {QStringLiteral("Hungarian"), QStringLiteral("hu")},
        {QStringLiteral("Icelandic"), QStringLiteral("is")},
        {QStringLiteral("Indonesian"), QStringLiteral("id")},
        {QStringLiteral("Irish"), QStringLiteral("ga")},
        {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("Kannada"), QStringLiteral("kn")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("Latvian"), QStringLiteral("lv")},
        {QStringLiteral("Lithuanian"), QStringLiteral("lt")},
        {QStringLiteral("Malay"), QStringLiteral("ms")},
        {QStringLiteral("Malayalam"), QStringLiteral("ml")},
        {QStringLiteral("Maltese"), QStringLiteral("mt")},
        {QStringLiteral("Marathi"), QStringLiteral("mr")},
        {QStringLiteral("Norwegian"), QStringLiteral("no")},
        {QStringLiteral("Persian"), QStringLiteral("fa")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
        {QStringLiteral("Punjabi"), QStringLiteral("pa")},
        {QStringLiteral("Romanian"), QStringLiteral("ro")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Serbian"), QStringLiteral("sr")},
        {QStringLiteral("Slovak"), QStringLiteral("sk")},
        {QStringLiteral("Slovenian"), QStringLiteral("sl")},
        {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("Swahili"), QStringLiteral("sw")},
        {QStringLiteral("Swedish"), QStringLiteral("sv")},
        {QStringLiteral("Tamil"), QStringLiteral("ta")},
        {QStringLiteral("Telugu"), QStringLiteral("te")},
        {QStringLiteral("Thai"), QStringLiteral("th")},
        {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Ukrainian"), QStringLiteral("uk")},
        {QStringLiteral("Urdu"), QStringLiteral("ur")},
        {QStringLiteral("Vietnamese"), QStringLiteral("vi")},
        {QStringLiteral("Welsh"), QStringLiteral("cy")},
    };
    // A reference to the static, so callers may keep it without copying; it never changes after
    // construction.
    return options;
}

const QStringList &targetLanguageOptions()
{
    // These names are what a settings combo box stores through itemText, so renaming an entry
    // makes a previously stored value stop matching, and findText then returns -1.
    static const QStringList options{
        QStringLiteral("None"), QStringLiteral("Afrikaans"), QStringLiteral("Albanian"),
        QStringLiteral("Arabic"), QStringLiteral("Basque"), QStringLiteral("Bengali"),
        QStringLiteral("Bulgarian"), QStringLiteral("Catalan"), QStringLiteral("Chinese (Simplified)"),
        QStringLiteral("Chinese (Traditional)"), QStringLiteral("Croatian"), QStringLiteral("Czech"),
        QStringLiteral("Danish"), QStringLiteral("Dutch"), QStringLiteral("English"),
        QStringLiteral("Estonian"), QStringLiteral("Filipino"), QStringLiteral("Finnish"),
        QStringLiteral("French"), QStringLiteral("Galician"), QStringLiteral("German"),
        QStringLiteral("Greek"), QStringLiteral("Gujarati"), QStringLiteral("Hebrew"),
        QStringLiteral("Hindi"), QStringLiteral("Hungarian"), QStringLiteral("Icelandic"),
        QStringLiteral("Indonesian"), QStringLiteral("Irish"), QStringLiteral("Italian"),
        QStringLiteral("Japanese"), QStringLiteral("Kannada"), QStringLiteral("Korean"),
        QStringLiteral("Latvian"), QStringLiteral("Lithuanian"), QStringLiteral("Malay"),
        QStringLiteral("Malayalam"), QStringLiteral("Maltese"), QStringLiteral("Marathi"),
        QStringLiteral("Norwegian"), QStringLiteral("Persian"), QStringLiteral("Polish"),
        QStringLiteral("Portuguese"), QStringLiteral("Punjabi"), QStringLiteral("Romanian"),
        QStringLiteral("Russian"), QStringLiteral("Serbian"), QStringLiteral("Slovak"),
        QStringLiteral("Slovenian"), QStringLiteral("Spanish"), QStringLiteral("Swahili"),
        QStringLiteral("Swedish"), QStringLiteral("Tamil"), QStringLiteral("Telugu"), QStringLiteral("Thai"),
        QStringLiteral("Turkish"), QStringLiteral("Ukrainian"), QStringLiteral("Urdu"),
        QStringLiteral("Vietnamese"), QStringLiteral("Welsh"),
    };
    // The same list object on every call, never modified.
    return options;
}

// A linear scan in table order, so the first row with a matching code wins.
QString transcriptionLanguageName(const QString &code)
{
    for (const TranscriptionLanguageOption &option : transcriptionLanguageOptions()) {
        // Exact, case-sensitive comparison: "fr" yields "French" but "FR" matches nothing. An
        // empty code matches the first row and yields "Auto-Detect".
        if (option.code == code)
            return option.name;
    }
    // An unknown code such as "xx" falls back to the first row's name, so the function never
    // returns an empty string while the table has rows.
    return transcriptionLanguageOptions().first().name;
}

} // namespace quillora
