#include "viewmodels/LanguageOptions.h"
#include "viewmodels/TextCaseFormat.h"

#include <QLocale>
#include <QSet>
#include <QTest>

#include <unicode/uloc.h>

using namespace quillora;

class TestTextCaseFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void apply_data();
    void apply();
    void rawValues();
    void languageTables();
};

// Every row runs under a Turkish locale, in Qt and in ICU, whose own mappings differ
// ("i" → "İ", "I" → "ı"): the transforms must not follow the user's locale.
void TestTextCaseFormat::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    // Confirms the Qt default really changed: under Turkish rules "i" upper-cases to U+0130, so
    // the later rows do test something.
    QCOMPARE(QLocale().toUpper(QStringLiteral("i")), QStringLiteral("\u0130"));
    UErrorCode status = U_ZERO_ERROR;
    // Sets ICU's own process default, which is separate from Qt's, and checks that the change
    // took.
    uloc_setDefault("tr_TR", &status);
    QVERIFY(U_SUCCESS(status));
    QCOMPARE(QByteArray(uloc_getDefault()), QByteArray("tr_TR"));
}

void TestTextCaseFormat::apply_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // The enum goes into the table as an int, so the column needs no registered metatype; apply()
    // casts it back.
    const auto row = [](const char *name, TextCaseFormat::Case format, const QString &input, const QString &expected) {
        QTest::newRow(name) << int(format) << input << expected;
    };
    using F = TextCaseFormat;
    row("normal keeps everything", F::normal, QStringLiteral("  hELLO\n"), QStringLiteral("  hELLO\n"));
    row("lowercase", F::lowercase, QStringLiteral("Hello World"), QStringLiteral("hello world"));
    row("uppercase", F::uppercase, QStringLiteral("Hello World"), QStringLiteral("HELLO WORLD"));
    // Upper case uses the full mapping, in which one ß becomes two letters.
    row("uppercase full mapping", F::uppercase, QStringLiteral("straße"), QStringLiteral("STRASSE"));
    row("uppercase ignores locale (dotless i)", F::uppercase, QStringLiteral("istanbul"), QStringLiteral("ISTANBUL"));
    row("lowercase ignores locale (dotted I)", F::lowercase, QStringLiteral("ISTANBUL"), QStringLiteral("istanbul"));
    // The first letter becomes a plain I, not the Turkish dotted İ, and the rest lower-cases to
    // plain letters.
    row("title ignores locale", F::titleCase, QStringLiteral("iZMIR"), QStringLiteral("Izmir"));
    // Final_Sigma: a capital sigma after a letter and before none becomes "ς".
    row("lowercase final sigma", F::lowercase, QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος"));
    // The sigma that starts ΣΟΦΟΣ stays σ; each word-final sigma, whether before a space or the
    // full stop, becomes ς.
    row("lowercase sigma inside and final", F::lowercase, QStringLiteral("ΣΟΦΟΣ ΟΔΟΣ."),
        QStringLiteral("σοφος οδος."));
    // A sigma with no letter before it is not final, so it stays σ.
    row("lowercase lone sigma", F::lowercase, QStringLiteral("Σ"), QStringLiteral("σ"));
    // The combining acute after the last sigma is skipped when deciding, so that sigma still
    // counts as final.
    row("lowercase sigma before a combining mark", F::lowercase, QStringLiteral("ΟΔΟΣ\u0301 Α"),
        QStringLiteral("οδος\u0301 α"));
    row("title final sigma", F::titleCase, QStringLiteral("ΟΔΟΣ ΣΟΦΟΣ"), QStringLiteral("Οδος Σοφος"));
    row("title two letters ending in sigma", F::titleCase, QStringLiteral("ΟΣ"), QStringLiteral("Ος"));
    // The first letter İ is kept. The rest is lower-cased with the full mapping, where İ becomes i
    // followed by U+0307, so the word grows by one character.
    row("title expanding lower case before the rest", F::titleCase, QStringLiteral("\u0130ZM\u0130R"),
        QStringLiteral("\u0130zmi\u0307r"));
    row("camel final sigma", F::camelCase, QStringLiteral("ΟΔΟΣ ΣΟΦΟΣ"), QStringLiteral("οδοςΣοφος"));
    // Title case collapses each run of spaces and line breaks into a single space.
    row("title runs of separators", F::titleCase, QStringLiteral("hELLO   \nwORLD"), QStringLiteral("Hello World"));
    row("title punctuation stays", F::titleCase, QStringLiteral("it's a (small) test."), QStringLiteral("It's A (small) Test."));
    // A tab, U+2028 and the no-break space U+00A0 all count as separators, and leading and
    // trailing ones are dropped.
    row("title leading and trailing", F::titleCase, QStringLiteral("\t one\u2028two\u00A0three \r\n"),
        QStringLiteral("One Two Three"));
    // The first character takes its full upper-case mapping, so ß becomes SS, not Ss.
    row("title sharp s expands", F::titleCase, QStringLiteral("ßtraße"), QStringLiteral("SStraße"));
    row("title combining mark kept with its letter", F::titleCase, QStringLiteral("e\u0301cole"),
        QStringLiteral("E\u0301cole"));
    // These letters lie outside the BMP, each stored as a surrogate pair; the first is upper-cased
    // as one code point and the rest is lower-cased.
    row("title surrogate pair", F::titleCase, QStringLiteral("𐐨𐐨 x"), QStringLiteral("𐐀𐐨 X"));
    // Text made only of separators comes back untouched rather than reduced to one space or
    // emptied.
    row("title only separators unchanged", F::titleCase, QStringLiteral(" \n  "), QStringLiteral(" \n  "));
    row("title empty", F::titleCase, QString(), QString());
    row("camel", F::camelCase, QStringLiteral("Hello big World"), QStringLiteral("helloBigWorld"));
    // Camel case removes only separators: the comma and exclamation mark stay, and the word after
    // the comma still gets its capital.
    row("camel punctuation", F::camelCase, QStringLiteral("hello, world!"), QStringLiteral("hello,World!"));
    row("camel single word", F::camelCase, QStringLiteral("HeLLo"), QStringLiteral("hello"));
    // Both \n and \r\n separate words.
    row("camel multi-line", F::camelCase, QStringLiteral("one\ntwo\r\nthree"), QStringLiteral("oneTwoThree"));
    row("camel only separators unchanged", F::camelCase, QStringLiteral("   "), QStringLiteral("   "));
    row("camel empty", F::camelCase, QString(), QString());
}

void TestTextCaseFormat::apply()
{
    QFETCH(int, format);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(TextCaseFormat(TextCaseFormat::Case(format)).apply(input), expected);
}

void TestTextCaseFormat::rawValues()
{
    const QStringList expected{QStringLiteral("Normal (no change)"), QStringLiteral("lowercase"),
                               QStringLiteral("UPPERCASE"), QStringLiteral("Title Case"), QStringLiteral("camelCase")};
    QStringList actual;
    // Each case must round-trip through its raw value, and its id is that same string.
    for (const TextCaseFormat format : TextCaseFormat::allCases()) {
        actual.append(format.rawValue());
        QCOMPARE(TextCaseFormat::fromRawValue(format.rawValue()), format);
        QCOMPARE(format.id(), format.rawValue());
    }
    QCOMPARE(actual, expected);
    // fromRawValue matches exactly: a different letter case, a trailing space, an empty string or
    // a near name all give nothing.
    for (const QString &other : {QStringLiteral("title case"), QStringLiteral("Title Case "), QString(),
                                 QStringLiteral("normal")})
        QVERIFY2(!TextCaseFormat::fromRawValue(other), qPrintable(other));
}

void TestTextCaseFormat::languageTables()
{
    const auto &spoken = transcriptionLanguageOptions();
    // There are 57 spoken options, and the first is Auto-Detect with an empty code.
    QCOMPARE(spoken.size(), 57);
    QCOMPARE(spoken.first().name, QStringLiteral("Auto-Detect"));
    QCOMPARE(spoken.first().code, QString());
    QCOMPARE(spoken.at(6).name, QStringLiteral("Chinese"));
    QCOMPARE(spoken.last().code, QStringLiteral("cy"));
    QSet<QString> codes;
    for (const auto &option : spoken)
        codes.insert(option.code);
    // A set of the codes as large as the list means no code appears twice.
    QCOMPARE(codes.size(), spoken.size());

    QCOMPARE(transcriptionLanguageName(QString()), QStringLiteral("Auto-Detect"));
    QCOMPARE(transcriptionLanguageName(QStringLiteral("zh")), QStringLiteral("Chinese"));
    QCOMPARE(transcriptionLanguageName(QStringLiteral("ml")), QStringLiteral("Malayalam"));
    // Lookup by code is case-sensitive, and an unknown code falls back to the Auto-Detect name.
    QCOMPARE(transcriptionLanguageName(QStringLiteral("ZH")), QStringLiteral("Auto-Detect"));

    const QStringList &targets = targetLanguageOptions();
    // There are 60 target names with None first; indices 7 to 9 are Catalan and the two Chinese
    // entries.
    QCOMPARE(targets.size(), 60);
    QCOMPARE(targets.first(), QStringLiteral("None"));
    QCOMPARE(targets.mid(7, 3), (QStringList{QStringLiteral("Catalan"), QStringLiteral("Chinese (Simplified)"),
                                              QStringLiteral("Chinese (Traditional)")}));
    QCOMPARE(targets.last(), QStringLiteral("Welsh"));
    QVERIFY(targets.contains(QStringLiteral("Albanian")) && targets.contains(QStringLiteral("Basque")));
}

QTEST_GUILESS_MAIN(TestTextCaseFormat)
#include "tst_textcaseformat.moc"
