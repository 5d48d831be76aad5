/*
 * Checks that SoftwareVersion::parse accepts dotted decimal version text and that parsed versions
 * order numerically, component by component, with missing trailing components counting as zero.
 * One table pairs two strings with the expected sign of their comparison. Each pair is checked in
 * both directions and against ==. A second table lists text that parse must reject.
 */
#include "services/app/SoftwareVersion.h"

#include <QTest>

using namespace quillora;

class TestSoftwareVersion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ordering_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order"); // the sign of left <=> right
        QTest::newRow("same") << QStringLiteral("1.2.3") << QStringLiteral("1.2.3") << 0;
        QTest::newRow("numbers, not text") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        QTest::newRow("missing component is zero") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
        QTest::newRow("several missing zeros") << QStringLiteral("2") << QStringLiteral("2.0.0.0") << 0;
        QTest::newRow("longer and larger") << QStringLiteral("1.2") << QStringLiteral("1.2.1") << -1;
        QTest::newRow("first component decides") << QStringLiteral("2.0") << QStringLiteral("1.99.99") << 1;
        // Components compare as numbers, so "02" and "2" are equal.
        QTest::newRow("leading zeros") << QStringLiteral("1.02") << QStringLiteral("1.2") << 0;
        QTest::newRow("zero component") << QStringLiteral("0.9") << QStringLiteral("0.10") << -1;
        QTest::newRow("zero is not empty") << QStringLiteral("0") << QStringLiteral("0.0.1") << -1;
        // Both components have 20 digits, above the largest 64-bit unsigned value of about 1.8e19,
        // so the order must come out right without converting them to 64-bit integers.
        QTest::newRow("beyond 64 bits") << QStringLiteral("1.99999999999999999999") << QStringLiteral("1.99999999999999999998") << 1;
        QTest::newRow("surrounding spaces") << QStringLiteral(" 1.4 ") << QStringLiteral("1.4.0") << 0;
    }
    void ordering()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        const auto a = SoftwareVersion::parse(left);
        const auto b = SoftwareVersion::parse(right);
        // Every row here holds valid text, and both must parse before they are dereferenced below.
        QVERIFY(a && b);
        // Turns the row's int sign into an ordering value (1 gives greater, -1 less, 0 equal) that
        // can be compared with the result of *a <=> *b.
        const auto expected = order <=> 0;
        QVERIFY((*a <=> *b) == expected);
        // The other way round, and equality agreeing with the ordering.
        QVERIFY((*b <=> *a) == (0 <=> order));
        QCOMPARE(*a == *b, order == 0);
    }

    void notVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("prefix") << QStringLiteral("v1.2");
        QTest::newRow("suffix") << QStringLiteral("1.2-beta");
        QTest::newRow("empty component") << QStringLiteral("1..2");
        QTest::newRow("trailing dot") << QStringLiteral("1.2.");
        QTest::newRow("sign") << QStringLiteral("1.-2");
        QTest::newRow("inner space") << QStringLiteral("1. 2");
        QTest::newRow("other digits") << QStringLiteral("1.\u0663"); // Arabic-Indic three
        QTest::newRow("the fallback") << QStringLiteral("unknown");
    }
    void notVersions()
    {
        QFETCH(QString, text);
        // Each of these must give an empty result rather than a partial version.
        QVERIFY(!SoftwareVersion::parse(text));
    }
};

QTEST_GUILESS_MAIN(TestSoftwareVersion)
#include "tst_softwareversion.moc"
