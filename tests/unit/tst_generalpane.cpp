/*
 * Checks the general settings pane against a view model built by SettingsPaneRig: the sections,
 * Text Case picker and switches it shows, and how choices travel both ways. A choice made in the
 * pane must reach the view model and the defaults store, and a change made on the view model must
 * show in the open pane. Each test builds its own rig, sets any preset values or login item
 * outcomes before make(), and only then constructs the pane.
 */
#include "settings/GeneralPane.h"
#include "viewmodels/TextCaseFormat.h"

#include "PaneInspection.h"
#include "SettingsPaneRig.h"

#include <QCheckBox>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class TestGeneralPane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layout()
    {
        SettingsPaneRig rig;
        rig.make();
        GeneralPane pane(*rig.viewModel);
        // Only these two section titles are shown, in this order.
        QCOMPARE(shownSections(&pane), (QStringList{"Output", "Preferences"}));
        QComboBox *picker = pickerLabelled(&pane, QStringLiteral("Text Case"));
        QVERIFY(picker);
        QStringList options;
        for (int i = 0; i < picker->count(); ++i)
            options << picker->itemText(i);
        // Option texts are compared in order, so reordering the picker's items fails here.
        QCOMPARE(options, (QStringList{"Normal (no change)", "lowercase", "UPPERCASE", "Title Case", "camelCase"}));
        QVERIFY(shownButton(&pane, QStringLiteral("Sound Effects")));
        QVERIFY(shownButton(&pane, QStringLiteral("Launch at Login")));
    }

    // Each row pairs a picker option with the description label the pane must show once it is
    // chosen.
    void choosingAFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("description");
        QTest::newRow("normal") << "Normal (no change)" << "Text as transcribed";
        QTest::newRow("lowercase") << "lowercase" << "all lowercase letters";
        QTest::newRow("uppercase") << "UPPERCASE" << "ALL UPPERCASE LETTERS";
        QTest::newRow("title case") << "Title Case" << "Capitalize First Letter Of Each Word";
        QTest::newRow("camel case") << "camelCase" << "camelCaseWithoutSpaces";
    }
    void choosingAFormat()
    {
        QFETCH(QString, format);
        QFETCH(QString, description);
        SettingsPaneRig rig;
        // Start from a format that differs from every row's but one.
        rig.defaults->setValue(QStringLiteral("textCaseFormat"), QStringLiteral("lowercase"));
        rig.make();
        GeneralPane pane(*rig.viewModel);
        // The preset format is already reflected at construction, before any choice is made.
        QVERIFY(shownLabel(&pane, QStringLiteral("all lowercase letters")));

        QVERIFY(choose(pickerLabelled(&pane, QStringLiteral("Text Case")), format));
        // On failure, every shown label text is printed joined by " | " to show what the pane
        // displayed instead.
        QVERIFY2(shownLabel(&pane, description), qPrintable(shownLabelTexts(&pane).join(" | ")));
        // The raw value kept by the view model is the option's display text itself, and the same
        // string is written under the textCaseFormat key.
        QCOMPARE(rig.viewModel->textCaseFormatRawValue(), format);
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("textCaseFormat")), format);
    }

    // The menu's Text Case submenu sets the same property; the open pane follows it.
    void choiceMadeElsewhereShows()
    {
        SettingsPaneRig rig;
        rig.make();
        GeneralPane pane(*rig.viewModel);
        // The change goes through the view model alone; the pane must pick it up without being
        // rebuilt.
        rig.viewModel->setTextCaseFormat(TextCaseFormat::titleCase);
        QCOMPARE(pickerLabelled(&pane, QStringLiteral("Text Case"))->currentText(), QStringLiteral("Title Case"));
        QVERIFY(shownLabel(&pane, QStringLiteral("Capitalize First Letter Of Each Word")));
    }

    void switches_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // Each row pairs a switch title with the defaults key it writes.
        QTest::newRow("sound") << "Sound Effects" << "soundEnabled";
        QTest::newRow("launch at login") << "Launch at Login" << "launchAtLogin";
    }
    void switches()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        SettingsPaneRig rig;
        rig.make();
        GeneralPane pane(*rig.viewModel);
        QAbstractButton *toggle = shownButton(&pane, title);
        QVERIFY(toggle);
        // value() requires the key to be present after make(), so the rig must supply a starting
        // value for both keys.
        const bool before = rig.defaults->boolValue(key).value();
        QCOMPARE(toggle->isChecked(), before);
        toggle->click();
        QCOMPARE(toggle->isChecked(), !before);
        QCOMPARE(rig.defaults->boolValue(key), std::optional<bool>(!before));
        // The second click checks that turning the switch back also writes back the original
        // value, not only that it toggles.
        toggle->click();
        QCOMPARE(rig.defaults->boolValue(key), std::optional<bool>(before));
    }

    void launchAtLoginRegistersTheLoginItem()
    {
        SettingsPaneRig rig;
        rig.make();
        GeneralPane pane(*rig.viewModel);
        shownButton(&pane, QStringLiteral("Launch at Login"))->click();
        // One click registers the login item exactly once and leaves it Enabled.
        QCOMPARE(rig.loginItem->changes, QStringList{QStringLiteral("register")});
        QCOMPARE(rig.loginItem->current, LoginItem::Status::Enabled);
    }

    // The system refuses the login item: the switch goes back to off on its own.
    void refusedLoginItemTurnsTheSwitchBackOff()
    {
        SettingsPaneRig rig;
        // The refusal message is set before make() so the rig's login item refuses the first
        // register.
        rig.loginRefusal = QStringLiteral("not allowed here");
        rig.make();
        GeneralPane pane(*rig.viewModel);
        QAbstractButton *toggle = shownButton(&pane, QStringLiteral("Launch at Login"));
        toggle->click();
        QCOMPARE(rig.loginItem->changes, QStringList{QStringLiteral("register")});
        // QTRY_VERIFY polls while processing events, since the switch may turn back off only after
        // the refusal is handled.
        QTRY_VERIFY(!toggle->isChecked());
        QVERIFY(!rig.viewModel->launchAtLogin());
    }

    // A switch turned on elsewhere (or at load) shows as on.
    void loadedValuesShow()
    {
        SettingsPaneRig rig;
        rig.defaults->setValue(QStringLiteral("soundEnabled"), false);
        // The login switch is shown from the login item's status, not from a defaults key.
        rig.loginStatus = LoginItem::Status::Enabled;
        rig.make();
        GeneralPane pane(*rig.viewModel);
        QVERIFY(!shownButton(&pane, QStringLiteral("Sound Effects"))->isChecked());
        QVERIFY(shownButton(&pane, QStringLiteral("Launch at Login"))->isChecked());
        // Setting the view model afterwards updates the already shown switch.
        rig.viewModel->setSoundEnabled(true);
        QVERIFY(shownButton(&pane, QStringLiteral("Sound Effects"))->isChecked());
    }
};

QTEST_MAIN(TestGeneralPane)
#include "tst_generalpane.moc"
