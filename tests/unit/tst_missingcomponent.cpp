/*
 * Runs the separate probe executable named by MISSING_COMPONENT_PROBE once for each value of CI
 * and checks how it reports its missing component. When CI is unset, empty, "false" or "0", the
 * probe's initTestCase must skip and exit 0. When CI is "true", "TRUE" or "1", it must fail with a
 * non-zero exit code. Each row starts from a copy of the system environment and decides for itself
 * whether CI exists. The merged output of the probe serves as the failure message for every check.
 */
#include <QProcess>
#include <QtTest>

// A test that misses a component skips on a developer's machine and fails on CI, where a skip
// would count as a pass.
class TestMissingComponent final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void skipsOrFails_data()
    {
        QTest::addColumn<QByteArray>("ci"); // null: CI not set at all
        QTest::addColumn<bool>("fails");
        // "not set" and "empty" differ only in isNull(), which decides whether CI is inserted at
        // all.
        QTest::newRow("not set") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("1") << QByteArray("1") << true;
    }
    void skipsOrFails()
    {
        QFETCH(QByteArray, ci);
        QFETCH(bool, fails);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is removed first so that a CI value from the machine running this test
        // cannot leak into rows that expect it absent.
        env.remove(QStringLiteral("CI"));
        if (!ci.isNull())
            env.insert(QStringLiteral("CI"), QString::fromLatin1(ci));
        QProcess probe;
        probe.setProcessEnvironment(env);
        // Both streams are merged so that one readAll() holds the probe's own message and the
        // QtTest SKIP or FAIL line.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(MISSING_COMPONENT_PROBE), {});
        // This fails if the probe could not start or took longer than 60 s.
        QVERIFY(probe.waitForFinished(60000));
        const QByteArray output = probe.readAll();
        // The exit code means nothing after a crash, so a normal exit is checked before the code
        // is read.
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit, output.constData());

        QVERIFY2(output.contains("probe-tool is not installed"), output.constData());
        // This proves the probe stopped in initTestCase instead of carrying on without the
        // component.
        QVERIFY2(!output.contains("ran without its component"), output.constData());
        if (fails) {
            QVERIFY2(probe.exitCode() != 0, output.constData());
            QVERIFY2(output.contains("FAIL!  : MissingComponentProbe::initTestCase()"), output.constData());
        } else {
            QVERIFY2(probe.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("SKIP   : MissingComponentProbe::initTestCase()"), output.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestMissingComponent)
#include "tst_missingcomponent.moc"
