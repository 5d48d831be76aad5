#include "platform/linux/logind/LogindWakeSource.h"

#include "MissingComponent.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QTest>

using namespace quillora;

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");

QDBusMessage prepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    return signal;
}

} // namespace

// The private session bus of the test environment stands in for the system bus, with this
// process playing logind on a connection of its own.
class TestLogindWakeSource : public QObject {
    Q_OBJECT

private:
    QString m_address;

    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

private Q_SLOTS:
    void initTestCase()
    {
        m_address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    }

    void noBus()
    {
        const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillora-bus"),
                                                                       QStringLiteral("nowhere"));
        LogindWakeSource source(nowhere);
        QString reason;
        int wakes = 0;
        QVERIFY(!source.startWatching([&] { ++wakes; }, reason));
        QCOMPARE(reason, QStringLiteral("no system bus"));
    }

    void busWithoutLogind()
    {
        if (m_address.isEmpty())
            QUILLORA_MISSING_COMPONENT("needs a private D-Bus session (scripts/test-env.sh)");
        const QDBusConnection bus = connect(QStringLiteral("without-logind"));
        QVERIFY(bus.isConnected());
        QVERIFY(!bus.interface()->isServiceRegistered(kLogind).value());
        LogindWakeSource source(bus);
        QString reason;
        QVERIFY(!source.startWatching([] {}, reason));
        QCOMPARE(reason, QStringLiteral("logind is not on the system bus"));
    }

    void resumeReported()
    {
        if (m_address.isEmpty())
            QUILLORA_MISSING_COMPONENT("needs a private D-Bus session (scripts/test-env.sh)");
        QDBusConnection logind = connect(QStringLiteral("logind"));
        QVERIFY(logind.registerService(kLogind));
        QDBusConnection impostor = connect(QStringLiteral("impostor"));
        QVERIFY(impostor.isConnected());

        LogindWakeSource source(connect(QStringLiteral("watcher")));
        QString reason;
        int wakes = 0;
        QVERIFY2(source.startWatching([&] { ++wakes; }, reason), qPrintable(reason));

        // Going to sleep is no resume; a resume is reported once.
        QVERIFY(logind.send(prepareForSleep(true)));
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(wakes, 1);
        // The same signal from anyone but logind is ignored. A round trip of the impostor to
        // the bus puts its signal on the way to the watcher before logind's: once logind's
        // resume is counted, the impostor's has been delivered too.
        QVERIFY(impostor.send(prepareForSleep(false)));
        QVERIFY(impostor.interface()->isServiceRegistered(kLogind).value());
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 2, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(wakes, 2);

        QVERIFY(logind.unregisterService(kLogind));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }
};

QTEST_GUILESS_MAIN(TestLogindWakeSource)
#include "tst_logindwakesource.moc"
