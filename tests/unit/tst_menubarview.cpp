/*
 * Checks MenuBarView, the tray's context menu, built over a MenuBarFixture's recording model and
 * settings, with its key source, device discovery and defaults store under test control. The
 * helpers flatten a menu into row strings, so a whole menu compares as one list; they find
 * submenus by title and actions by text, and the tests trigger actions directly instead of
 * clicking them. The tests cover which top-level rows show, the three exclusive submenus and how
 * they store into the defaults and follow settings changes, the device refresh on opening, key
 * monitoring, the Grant Permissions dialogs, window callbacks and Quit. Each test starts with an
 * empty log sink and closes leftover message boxes.
 */
#include "app/AppDelegate.h"
#include "app/tray/MenuBarView.h"
#include "foundation/NotificationCenter.h"
#include "viewmodels/LanguageOptions.h"

#include "MemoryLogSink.h"
#include "MenuBarFixture.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quillora;
using namespace quillora::test;

namespace {
// Separators show up as this marker in row lists, whatever their own text.
const QString Divider = QStringLiteral("---");

// The rows a user sees: texts, "---" for a divider, "name >" for a submenu, "(disabled)"
// and "[x]" where they apply.
QStringList rows(const QMenu &menu)
{
    // Row strings add their suffixes in a fixed order, " >", " (disabled)", " [x]", as in "Title
    // Case [x]".
    QStringList out;
    const QList<QAction *> actions = menu.actions();
    for (const QAction *action : actions) {
        // Hidden actions are left out, so a row the view hides counts as absent, just as it looks
        // to the user.
        if (!action->isVisible())
            continue;
        QString row = action->isSeparator() ? Divider : action->text();
        if (action->menu())
            row += QStringLiteral(" >");
        if (!action->isEnabled())
            row += QStringLiteral(" (disabled)");
        if (action->isChecked())
            row += QStringLiteral(" [x]");
        out << row;
    }
    return out;
}

QMenu *submenu(const QMenu &menu, const QString &title)
{
    // Matches the submenu's title exactly and returns nullptr when there is none, so callers check
    // the result before using it.
    const QList<QAction *> actions = menu.actions();
    for (const QAction *action : actions) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QAction *row(const QMenu &menu, const QString &text)
{
    // Returns the first row with that text and ignores visibility. With two "USB Microphone" rows
    // it finds the first, so the second has to be taken by index.
    const QList<QAction *> actions = menu.actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QStringList checkedRows(const QMenu &menu)
{
    // Unlike rows, this also counts hidden actions, and it lists bare texts with no suffixes.
    QStringList out;
    const QList<QAction *> actions = menu.actions();
    for (const QAction *action : actions) {
        if (action->isChecked())
            out << action->text();
    }
    return out;
}

// Opens the menu as a click on the tray does, then closes it again.
void open(MenuBarView &menu)
{
    // popup() makes the menu emit aboutToShow, which drives the view's refresh on opening; hiding
    // it at once keeps the test from blocking.
    menu.popup(QPoint(10, 10));
    menu.hide();
}

QList<QMessageBox *> alerts()
{
    // Only visible top-level QMessageBox widgets count as alerts, so closed boxes drop out at
    // once.
    QList<QMessageBox *> out;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            out << box;
    }
    return out;
}

void closeAlerts()
{
    const QList<QMessageBox *> open = alerts();
    for (QMessageBox *box : open)
        box->close();
    // Runs pending deferred deletions, so boxes already scheduled for deletion are destroyed
    // before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList debugLines(const QString &category)
{
    QStringList out;
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        // Only Debug-level lines of the given category are collected.
        if (line.category == category && line.level == LogLevel::Debug)
            out << line.message;
    }
    return out;
}

// The two USB devices share a display name under different ids, which exercises the duplicate-name
// handling.
const AudioInputDevice UsbLeft{QStringLiteral("alsa_input.usb-left"), QStringLiteral("USB Microphone")};
const AudioInputDevice UsbRight{QStringLiteral("alsa_input.usb-right"), QStringLiteral("USB Microphone")};
const AudioInputDevice Headset{QStringLiteral("bluez_input.headset"), QStringLiteral("Headset")};
} // namespace

class TestMenuBarView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { sharedLogSink(); }
    // Each test counts log lines from an empty sink.
    void init() { sharedLogSink().clear(); }
    // Alerts left open by a test would otherwise be counted by the next one.
    void cleanup() { closeAlerts(); }

    void topLevelRows_data();
    void topLevelRows();
    void translateSubmenu();
    void textCaseSubmenu();
    void microphoneSubmenu();
    void systemDefaultMicrophone();
    void openingStartsKeyWatching();
    void grantPermissionsWhileTrusted();
    void grantPermissionsWhileNotTrusted();
    void accessGrantedElsewhereRemovesTheRow();
    void windowRows_data();
    void windowRows();
    void quitEndsTheEventLoop();
};

void TestMenuBarView::topLevelRows_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("textWindow");
    QTest::addColumn<QStringList>("expected");

    // The pieces of each expected layout: the optional Translate Text row goes after History, and
    // Grant Permissions with its divider goes before Settings.
    const QStringList head{QStringLiteral("History")};
    const QStringList submenus{Divider, QStringLiteral("Translate >"),  Divider, QStringLiteral("Text Case >"),
                               Divider, QStringLiteral("Microphone >"), Divider};
    const QStringList grant{QStringLiteral("Grant Permissions"), Divider};
    const QStringList tail{QStringLiteral("Settings"), QStringLiteral("Quit")};
    const QStringList translateText{QStringLiteral("Translate Text")};

    // Trusted with the text window on gives History, Translate Text, four submenu dividers around
    // three submenus, Settings, Quit.
    QTest::newRow("keys watched, text window on") << true << true << head + translateText + submenus + tail;
    QTest::newRow("keys watched, text window off") << true << false << head + submenus + tail;
    QTest::newRow("keys not watchable") << false << true << head + translateText + submenus + grant + tail;
}

void TestMenuBarView::topLevelRows()
{
    QFETCH(bool, trusted);
    QFETCH(bool, textWindow);
    QFETCH(QStringList, expected);

    MenuBarFixture fixture;
    fixture.keySource.trusted = trusted;
    fixture.settings->setEnableTextTranslation(textWindow);
    MenuBarView menu(*fixture.recording, *fixture.settings);
    // Right before the first opening too, for a panel that draws the menu first.
    QCOMPARE(rows(menu), expected);
    open(menu);
    QCOMPARE(rows(menu), expected);
    // hasAccessibilityPermissions reports the key source's trust as it was at the opening.
    QCOMPARE(menu.hasAccessibilityPermissions(), trusted);

    // The text window switched in the settings shows or hides its row at once.
    fixture.settings->setEnableTextTranslation(!textWindow);
    // Flipping the setting shows or hides the Translate Text row without another opening.
    QCOMPARE(rows(menu).contains(QStringLiteral("Translate Text")), !textWindow);
}

void TestMenuBarView::translateSubmenu()
{
    MenuBarFixture fixture; // first launch: the target is stored as "None"
    MenuBarView menu(*fixture.recording, *fixture.settings);
    QMenu *translate = submenu(menu, QStringLiteral("Translate"));
    QVERIFY(translate);
    QStringList texts;
    const QList<QAction *> actions = translate->actions();
    for (const QAction *action : actions) {
        texts << action->text();
        // Every language row is checkable and enabled, with None among them.
        QVERIFY(action->isCheckable());
        QVERIFY(action->isEnabled());
    }
    // The rows are exactly the targetLanguageOptions table, in the same order.
    QCOMPARE(texts, targetLanguageOptions());
    // The exclusive group allows only one checked language at a time.
    QCOMPARE(actions.constFirst()->actionGroup()->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    QCOMPARE(checkedRows(*translate), QStringList{QStringLiteral("None")});

    // Choosing a language turns dictation translation on, and stores both.
    row(*translate, QStringLiteral("French"))->trigger();
    QCOMPARE(fixture.settings->targetLanguage(), QStringLiteral("French"));
    QVERIFY(fixture.settings->enableTranslation());
    // The choice reaches the defaults store as well as the settings object.
    QCOMPARE(fixture.defaults->value(QStringLiteral("targetLanguage")), QVariant(QStringLiteral("French")));
    QCOMPARE(fixture.defaults->value(QStringLiteral("enableTranslation")), QVariant(true));
    QCOMPARE(checkedRows(*translate), QStringList{QStringLiteral("French")});

    // "None" turns it off.
    row(*translate, QStringLiteral("None"))->trigger();
    QCOMPARE(fixture.settings->targetLanguage(), QStringLiteral("None"));
    QVERIFY(!fixture.settings->enableTranslation());
    QCOMPARE(fixture.defaults->value(QStringLiteral("enableTranslation")), QVariant(false));
    QCOMPARE(checkedRows(*translate), QStringList{QStringLiteral("None")});

    // Choosing the current row again assigns it again and keeps its mark.
    fixture.settings->setEnableTranslation(true);
    // Triggering the already checked row of an exclusive group keeps it checked but still runs its
    // handler, which turns translation off again.
    row(*translate, QStringLiteral("None"))->trigger();
    QVERIFY(!fixture.settings->enableTranslation());
    QCOMPARE(checkedRows(*translate), QStringList{QStringLiteral("None")});

    // Changed in the settings window: the mark follows; a name outside the table marks nothing.
    fixture.settings->setTargetLanguage(QStringLiteral("Chinese (Traditional)"));
    QCOMPARE(checkedRows(*translate), QStringList{QStringLiteral("Chinese (Traditional)")});
    fixture.settings->setTargetLanguage(QStringLiteral("Klingon"));
    // A stored name that matches no row leaves every row unchecked, not the first one.
    QCOMPARE(checkedRows(*translate), QStringList());
}

void TestMenuBarView::textCaseSubmenu()
{
    MenuBarFixture fixture;
    // Set before construction, so the first build already marks Title Case.
    fixture.settings->setTextCaseFormat(TextCaseFormat::titleCase);
    MenuBarView menu(*fixture.recording, *fixture.settings);
    QMenu *textCase = submenu(menu, QStringLiteral("Text Case"));
    QVERIFY(textCase);
    QCOMPARE(rows(*textCase),
             (QStringList{QStringLiteral("Normal (no change)"), QStringLiteral("lowercase"),
                          QStringLiteral("UPPERCASE"), QStringLiteral("Title Case [x]"), QStringLiteral("camelCase")}));
    QCOMPARE(textCase->actions().constFirst()->actionGroup()->exclusionPolicy(),
             QActionGroup::ExclusionPolicy::Exclusive);

    row(*textCase, QStringLiteral("camelCase"))->trigger();
    QCOMPARE(fixture.settings->textCaseFormat(), TextCaseFormat(TextCaseFormat::camelCase));
    // Text cases are stored by their raw name, here "camelCase".
    QCOMPARE(fixture.defaults->value(QStringLiteral("textCaseFormat")), QVariant(QStringLiteral("camelCase")));
    QCOMPARE(checkedRows(*textCase), QStringList{QStringLiteral("camelCase")});

    // A raw value written elsewhere moves the mark as well.
    fixture.settings->setTextCaseFormatRawValue(QStringLiteral("UPPERCASE"));
    QCOMPARE(checkedRows(*textCase), QStringList{QStringLiteral("UPPERCASE")});
}

void TestMenuBarView::microphoneSubmenu()
{
    MenuBarFixture fixture;
    // The device rows are read only after the menu has opened.
    fixture.discovery.devices = {UsbLeft, UsbRight, Headset};
    MenuBarView menu(*fixture.recording, *fixture.settings);
    QMenu *microphone = submenu(menu, QStringLiteral("Microphone"));
    QVERIFY(microphone);
    open(menu);
    QCOMPARE(rows(*microphone),
             (QStringList{QStringLiteral("System Default [x]"), Divider, QStringLiteral("USB Microphone"),
                          QStringLiteral("USB Microphone"), QStringLiteral("Headset")}));

    // Two devices of one name: both are marked when either is chosen; the choice is stored.
    microphone->actions().at(3)->trigger();
    QCOMPARE(fixture.defaults->stringValue(QStringLiteral("selectedMicrophoneID")), UsbRight.id);
    QCOMPARE(menu.selectedDeviceName(), UsbRight.name);
    // Both same-named rows carry the mark, though the stored id is the right-hand device's.
    QCOMPARE(checkedRows(*microphone), (QStringList{UsbRight.name, UsbRight.name}));

    row(*microphone, Headset.name)->trigger();
    QCOMPARE(fixture.defaults->stringValue(QStringLiteral("selectedMicrophoneID")), Headset.id);
    QCOMPARE(checkedRows(*microphone), QStringList{Headset.name});
    // Choosing it again keeps it marked.
    row(*microphone, Headset.name)->trigger();
    QCOMPARE(checkedRows(*microphone), QStringList{Headset.name});

    // Unplugged: still listed (and still the choice) until the menu opens again; then the
    // name falls back to the system default, as the recording does.
    fixture.discovery.devices = {UsbLeft};
    // A device that disappears stays in the list until the next opening refreshes it.
    QCOMPARE(rows(*microphone).size(), 5);
    open(menu);
    // After the refresh the chosen Headset is gone, and System Default carries the mark again.
    QCOMPARE(rows(*microphone),
             (QStringList{QStringLiteral("System Default [x]"), Divider, QStringLiteral("USB Microphone")}));
    QCOMPARE(menu.availableDevices(), QList<AudioInputDevice>{UsbLeft});
}

void TestMenuBarView::systemDefaultMicrophone()
{
    MenuBarFixture fixture;
    fixture.discovery.devices = {Headset};
    // A stored id preselects its device once the menu opens.
    fixture.defaults->setValue(QStringLiteral("selectedMicrophoneID"), Headset.id);
    MenuBarView menu(*fixture.recording, *fixture.settings);
    QMenu *microphone = submenu(menu, QStringLiteral("Microphone"));
    open(menu);
    QCOMPARE(checkedRows(*microphone), QStringList{Headset.name});
    // Cleared after the opening, so only the two triggers' log lines are counted.
    sharedLogSink().clear();

    QAction *systemDefault = row(*microphone, QStringLiteral("System Default"));
    systemDefault->trigger();
    // Choosing the system default removes the stored id instead of writing an empty one.
    QVERIFY(!fixture.defaults->contains(QStringLiteral("selectedMicrophoneID")));
    QCOMPARE(checkedRows(*microphone), QStringList{QStringLiteral("System Default")});
    // Also when nothing was chosen: the key stays absent and the line is logged again.
    systemDefault->trigger();
    QVERIFY(!fixture.defaults->contains(QStringLiteral("selectedMicrophoneID")));
    QCOMPARE(checkedRows(*microphone), QStringList{QStringLiteral("System Default")});
    // Each trigger logs its own line, including the second one made while the default was already
    // in use.
    QCOMPARE(debugLines(QStringLiteral("General")),
             (QStringList{QStringLiteral("🎤 Using system default"), QStringLiteral("🎤 Using system default")}));
}

void TestMenuBarView::openingStartsKeyWatching()
{
    MenuBarFixture fixture;
    MenuBarView menu(*fixture.recording, *fixture.settings);
    // Building the menu watches nothing yet.
    QVERIFY(!fixture.keyboard->isMonitoring());
    QCOMPARE(fixture.keySource.installedMonitors(), 0);

    // The first opening starts the keyboard monitor.
    open(menu);
    QVERIFY(fixture.keyboard->isMonitoring());
    QCOMPARE(fixture.keySource.monitorsAdded, 1);
    // The key source now reaches the dictation controller.
    fixture.keySource.send(ModifierFlag::Function);
    QVERIFY(fixture.keyboard->fnKeyPressed());
    fixture.keySource.send(0);

    // Opening again keeps the running monitor.
    open(menu);
    QCOMPARE(fixture.keySource.monitorsAdded, 1);
    QCOMPARE(fixture.keySource.installedMonitors(), 1);
    // No trust check that shows a prompt is made by an opening.
    QCOMPARE(fixture.keySource.promptedTrustChecks, 0);
}

void TestMenuBarView::grantPermissionsWhileTrusted()
{
    MenuBarFixture fixture;
    // Untrusted, the opening starts no monitor and shows the Grant Permissions row.
    fixture.keySource.trusted = false;
    MenuBarView menu(*fixture.recording, *fixture.settings);
    open(menu);
    QVERIFY(!fixture.keyboard->isMonitoring());
    QVERIFY(rows(menu).contains(QStringLiteral("Grant Permissions")));

    // Keys became watchable meanwhile (the user logged into an X11 session).
    fixture.keySource.trusted = true;
    // The trigger checks trust again, starts monitoring, hides the row and shows one confirmation
    // alert.
    row(menu, QStringLiteral("Grant Permissions"))->trigger();
    QVERIFY(fixture.keyboard->isMonitoring());
    QVERIFY(menu.hasAccessibilityPermissions());
    QVERIFY(!rows(menu).contains(QStringLiteral("Grant Permissions")));
    QCOMPARE(alerts().size(), 1);
    QMessageBox *box = alerts().constFirst();
    QCOMPARE(box->text(), QStringLiteral("Keyboard Access Granted ✅"));
    QVERIFY(box->informativeText().contains(QStringLiteral("Keyboard monitoring is active.")));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().constFirst()->text(), QStringLiteral("OK"));
    // The confirmation blocks the whole application until OK is pressed.
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);

    // Used while watching: a fresh monitor replaces the running one.
    closeAlerts();
    // row() ignores visibility, so the hidden row can still be triggered, the way a repeat click
    // would be.
    row(menu, QStringLiteral("Grant Permissions"))->trigger();
    QCOMPARE(fixture.keySource.monitorsRemoved, 1);
    QCOMPARE(fixture.keySource.monitorsAdded, 2);
    // The old monitor is removed before the new one is added, leaving one installed.
    QCOMPARE(fixture.keySource.installedMonitors(), 1);
}

void TestMenuBarView::grantPermissionsWhileNotTrusted()
{
    MenuBarFixture fixture;
    fixture.keySource.trusted = false;
    MenuBarView menu(*fixture.recording, *fixture.settings);
    open(menu);

    // While untrusted, the trigger makes exactly one prompted trust check and changes nothing
    // else.
    row(menu, QStringLiteral("Grant Permissions"))->trigger();
    QCOMPARE(fixture.keySource.promptedTrustChecks, 1);
    QVERIFY(!fixture.keyboard->isMonitoring());
    QVERIFY(!menu.hasAccessibilityPermissions());
    QVERIFY(rows(menu).contains(QStringLiteral("Grant Permissions")));
    // The instructions follow a moment later.
    QVERIFY(alerts().isEmpty());
    // The instructions come after a delay through the event loop, so they are waited for for up to
    // 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(alerts().size(), 1, 10000);
    QMessageBox *box = alerts().constFirst();
    QCOMPARE(box->text(), QStringLiteral("Grant Keyboard Access"));
    QVERIFY(box->informativeText().contains(QStringLiteral("X11 session")));
    QVERIFY(box->informativeText().contains(QStringLiteral("Click \"Grant Permissions\" again to verify")));
}

// The delegate saw the access arrive.
void TestMenuBarView::accessGrantedElsewhereRemovesTheRow()
{
    MenuBarFixture fixture;
    fixture.keySource.trusted = false;
    MenuBarView menu(*fixture.recording, *fixture.settings);
    open(menu);
    QVERIFY(rows(menu).contains(QStringLiteral("Grant Permissions")));
    // Posting the delegate's permissions-changed notification makes the menu read the trust state
    // again.
    NotificationCenter::defaultCenter().post(AppDelegate::notificationAccessibilityPermissionsChanged());
    QVERIFY(menu.hasAccessibilityPermissions());
    QVERIFY(!rows(menu).contains(QStringLiteral("Grant Permissions")));
    // Four dividers remain, because the divider before Settings leaves together with Grant
    // Permissions.
    QCOMPARE(rows(menu).count(Divider), 4);
}

void TestMenuBarView::windowRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("window");
    // Each row text is paired with the window name its debug line uses.
    QTest::newRow("History") << QStringLiteral("History") << QStringLiteral("history");
    QTest::newRow("Translate Text") << QStringLiteral("Translate Text") << QStringLiteral("text-translation");
    QTest::newRow("Settings") << QStringLiteral("Settings") << QStringLiteral("settings");
}

void TestMenuBarView::windowRows()
{
    QFETCH(QString, text);
    QFETCH(QString, window);
    MenuBarFixture fixture;
    MenuBarView menu(*fixture.recording, *fixture.settings);

    // Nothing connected yet: the row does nothing but say so in the debug log.
    row(menu, text)->trigger();
    // Without a callback, the row only logs one debug line naming its window.
    QCOMPARE(debugLines(QStringLiteral("General")),
             QStringList{QStringLiteral("🪟 No %1 window to open yet").arg(window)});

    QStringList opened;
    // The callbacks are assigned after construction, so the menu looks them up when a row is
    // triggered.
    menu.onOpenHistory = [&] { opened << QStringLiteral("history"); };
    menu.onOpenTranslation = [&] { opened << QStringLiteral("text-translation"); };
    menu.onOpenSettings = [&] { opened << QStringLiteral("settings"); };
    row(menu, text)->trigger();
    row(menu, text)->trigger();
    QCOMPARE(opened, (QStringList{window, window}));
    // With the callbacks set, the two triggers add no further debug line.
    QCOMPARE(debugLines(QStringLiteral("General")).size(), 1);
}

void TestMenuBarView::quitEndsTheEventLoop()
{
    MenuBarFixture fixture;
    MenuBarView menu(*fixture.recording, *fixture.settings);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // The trigger is queued so that it runs inside the exec() below.
    QTimer::singleShot(0, &menu, [&menu] { row(menu, QStringLiteral("Quit"))->trigger(); });
    // Hang guard only: a Quit that does nothing leaves the loop with another code.
    QTimer hangGuard;
    hangGuard.setSingleShot(true);
    // If Quit never ends the loop, the guard exits with 7 after 60 s, so the comparison fails
    // instead of hanging.
    connect(&hangGuard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    hangGuard.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // Quit leaves the loop with 0 and emits aboutToQuit exactly once.
    QCOMPARE(aboutToQuit.size(), 1);
}

QTEST_MAIN(TestMenuBarView)
#include "tst_menubarview.moc"
