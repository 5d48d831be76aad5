#include "app/tray/MenuBarView.h"
#include "app/tray/NoTrayWindow.h"
#include "app/tray/TrayIcon.h"

#include "MemoryLogSink.h"
#include "MenuBarFixture.h"
#include "MissingComponent.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

// A desktop without a tray host (GNOME without its AppIndicator extension): the X server and
// the session bus are there, no StatusNotifierWatcher and no XEmbed tray.
class TestTrayIconNoHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        sharedLogSink();
        if (!QDBusConnection::sessionBus().isConnected())
            QUILLORA_MISSING_COMPONENT("no D-Bus session bus (run inside scripts/test-env.sh)");
        QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                     QStringLiteral("org.kde.StatusNotifierWatcher")),
                 "a StatusNotifierWatcher is on this session bus");
    }

    void theAppShowsTheNoTrayWindow()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());

        MenuBarFixture fixture;
        MenuBarView menu(*fixture.recording, *fixture.settings);
        TrayIcon tray(*fixture.recording, menu);
        sharedLogSink().clear();
        tray.show();

        // After the grace a panel gets to come up.
        QTRY_VERIFY_WITH_TIMEOUT(tray.noTrayWindow(), 20000);
        NoTrayWindow *window = tray.noTrayWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->isModal());
        QVERIFY(window->isWindow());
        const QString text = window->findChild<QLabel *>(QStringLiteral("noTrayText"))->text();
        QVERIFY(text.contains(QStringLiteral("no system tray")));
        QVERIFY(text.contains(QStringLiteral("AppIndicator")));
        // A tray that comes later is taken up while the program runs: no restart is asked for.
        QVERIFY(!text.contains(QStringLiteral("start Quillora again")));
        QCOMPARE(sharedLogSink().messages(),
                 QStringList{QStringLiteral("⚠️ No system tray on this desktop: the tray icon cannot be shown, "
                                            "dictation still works")});

        // The menu is still in reach, and opening it starts key watching as from a tray.
        QVERIFY(!fixture.keyboard->isMonitoring());
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("openMenu")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), 20000);
        QVERIFY(fixture.keyboard->isMonitoring());
        menu.hide();

        // Closing it is not closing the app's last window: the app goes on.
        QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
        window->close();
        QVERIFY(!window->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(lastWindowClosed.size(), 0);
    }
};

QTEST_MAIN(TestTrayIconNoHost)
#include "tst_trayicon_nohost.moc"
