/*
 * Checks the version helpers: appVersion and buildNumber against the values the build passes in as
 * macros, and bundleVersionValue's handling of a build value that is absent, empty, blank or
 * padded, which either falls back or is trimmed.
 */
#include "services/app/BundleVersion.h"

#include <QTest>

using namespace quillora;

class TestBundleVersion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The values come from the build's configuration, with the fallbacks when it set none.
    void valuesOfThisBuild()
    {
        const QString configuredBuild = QStringLiteral(EXPECTED_BUILD_NUMBER);
        QCOMPARE(appVersion(), QStringLiteral(EXPECTED_APP_VERSION));
        // The configured build number is compared trimmed, and a blank one is expected to give
        // "0", the same fallback the data rows use.
        QCOMPARE(buildNumber(), configuredBuild.trimmed().isEmpty() ? QStringLiteral("0") : configuredBuild.trimmed());
    }

    void fallbacks_data()
    {
        QTest::addColumn<QByteArray>("buildValue"); // null: not defined at all
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << QByteArray("1.4.2") << QStringLiteral("unknown") << QStringLiteral("1.4.2");
        QTest::newRow("version missing") << QByteArray() << QStringLiteral("unknown") << QStringLiteral("unknown");
        QTest::newRow("version empty") << QByteArray("") << QStringLiteral("unknown") << QStringLiteral("unknown");
        QTest::newRow("build number") << QByteArray("421") << QStringLiteral("0") << QStringLiteral("421");
        QTest::newRow("build number empty") << QByteArray("") << QStringLiteral("0") << QStringLiteral("0");
        // Whitespace alone counts as empty, so the fallback wins.
        QTest::newRow("build number blank") << QByteArray(" \t") << QStringLiteral("0") << QStringLiteral("0");
        QTest::newRow("padded") << QByteArray(" 2.0 ") << QStringLiteral("unknown") << QStringLiteral("2.0");
    }
    void fallbacks()
    {
        QFETCH(QByteArray, buildValue);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        // A null QByteArray stands for an undefined value and is passed as nullptr, so the missing
        // row reaches the function differently from the empty row, which passes a pointer to an
        // empty string.
        QCOMPARE(bundleVersionValue(buildValue.isNull() ? nullptr : buildValue.constData(), fallback), expected);
    }
};

QTEST_GUILESS_MAIN(TestBundleVersion)
#include "tst_bundleversion.moc"
