/*
 * Drives the translation settings pane built over a view model from the settings rig, and checks
 * what the pane shows and what it writes back. Each test seeds stored defaults, calls rig.make()
 * to build the view model from them, and then constructs the pane over that view model. Shared
 * inspection helpers find visible sections, buttons, pickers and labels by their text; the local
 * helpers add the context editor, the examples heading and the example rows. Clicks and typing go
 * through QTest, and results are read back both from the widgets and from the rig's defaults.
 */
#include "settings/FeatureRow.h"
#include "settings/TranslationPane.h"
#include "viewmodels/LanguageOptions.h"

#include "PaneInspection.h"
#include "SettingsPaneRig.h"

#include <QPlainTextEdit>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// Section titles visible when both translation switches are off: only the switch section itself.
const QStringList OnlySwitches{"Translation"};
// Titles visible when at least one switch is on, in display order.
const QStringList AllSections{"Translation", "Target Language", "Personalized Translation"};

// Returns the single visible plain-text editor, or null when there is none or more than one, so a
// test can assert that the editor is absent with a plain negation.
QPlainTextEdit *contextEditor(QWidget *pane)
{
    const QList<QPlainTextEdit *> editors = shown<QPlainTextEdit>(pane);
    return editors.size() == 1 ? editors.first() : nullptr;
}

// The examples count as shown when their visible "Examples:" label is found; the rows themselves
// are not checked here.
bool examplesShown(QWidget *pane)
{
    return shownLabel(pane, QStringLiteral("Examples:")) != nullptr;
}

// Renders each visible feature row as "symbol: text", so the whole example list compares as one
// string list in the order shown<> yields the rows.
QStringList exampleLines(QWidget *pane)
{
    QStringList lines;
    for (FeatureRow *row : shown<FeatureRow>(pane))
        lines << row->symbolName() + QStringLiteral(": ") + row->text();
    return lines;
}
} // namespace

class TestTranslationPane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Any switch that is on shows all three sections, while both off leaves only the switch
    // section. Every row stores "French" as the target, so the sections depend on the switches
    // alone.
    void sectionsFollowTheSwitches_data()
    {
        QTest::addColumn<bool>("dictation");
        QTest::addColumn<bool>("window");
        QTest::addColumn<QStringList>("sections");
        QTest::newRow("both off") << false << false << OnlySwitches;
        QTest::newRow("dictation only") << true << false << AllSections;
        QTest::newRow("window only") << false << true << AllSections;
        QTest::newRow("both on") << true << true << AllSections;
    }
    // Each switch button's checked state must mirror its stored default: "enableTranslation" for
    // dictation and "enableTextTranslation" for the window.
    void sectionsFollowTheSwitches()
    {
        QFETCH(bool, dictation);
        QFETCH(bool, window);
        QFETCH(QStringList, sections);
        SettingsPaneRig rig;
        rig.defaults->setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
        rig.defaults->setValue(QStringLiteral("enableTranslation"), dictation);
        rig.defaults->setValue(QStringLiteral("enableTextTranslation"), window);
        rig.make();
        TranslationPane pane(*rig.viewModel);
        QCOMPARE(shownSections(&pane), sections);
        QCOMPARE(shownButton(&pane, QStringLiteral("Auto-Translate Dictation"))->isChecked(), dictation);
        QCOMPARE(shownButton(&pane, QStringLiteral("Text Translation Window"))->isChecked(), window);
    }

    // Switching either toggle back on brings the sections back with their values.
    void sectionsComeBackWithTheirValues()
    {
        SettingsPaneRig rig;
        rig.defaults->setValue(QStringLiteral("targetLanguage"), QStringLiteral("Spanish"));
        rig.defaults->setValue(QStringLiteral("enableTranslation"), true);
        rig.defaults->setValue(QStringLiteral("enableTextTranslation"), false);
        rig.defaults->setValue(QStringLiteral("enablePersonalization"), true);
        rig.defaults->setValue(QStringLiteral("personalizationContext"), QStringLiteral("I write legal letters"));
        rig.make();
        TranslationPane pane(*rig.viewModel);
        QAbstractButton *dictation = shownButton(&pane, QStringLiteral("Auto-Translate Dictation"));
        // The window switch is already off, so clicking dictation off stores false and hides every
        // section but the switches.
        dictation->click();
        QCOMPARE(rig.defaults->boolValue(QStringLiteral("enableTranslation")), std::optional<bool>(false));
        QCOMPARE(shownSections(&pane), OnlySwitches);
        // Turning the window on brings the sections back. They must show the language,
        // personalization flag and context that were stored before they were hidden, not reset
        // values.
        shownButton(&pane, QStringLiteral("Text Translation Window"))->click();
        QCOMPARE(rig.defaults->boolValue(QStringLiteral("enableTextTranslation")), std::optional<bool>(true));
        QCOMPARE(shownSections(&pane), AllSections);
        QCOMPARE(pickerLabelled(&pane, QStringLiteral("Language"))->currentText(), QStringLiteral("Spanish"));
        QVERIFY(shownButton(&pane, QStringLiteral("Enable Personalization"))->isChecked());
        QCOMPARE(contextEditor(&pane)->toPlainText(), QStringLiteral("I write legal letters"));
    }

    // No defaults are stored here, so the picker shows its first-start state.
    void targetLanguage()
    {
        SettingsPaneRig rig;
        rig.make();
        TranslationPane pane(*rig.viewModel);
        QComboBox *picker = pickerLabelled(&pane, QStringLiteral("Language"));
        QVERIFY(picker);
        // The picker must list exactly targetLanguageOptions(), in the same order.
        QCOMPARE(picker->count(), targetLanguageOptions().size());
        for (int i = 0; i < picker->count(); ++i)
            QCOMPARE(picker->itemText(i), targetLanguageOptions().at(i));
        // At first start the target is "None" and the line says so.
        QCOMPARE(picker->currentText(), QStringLiteral("None"));
        QVERIFY(shownLabel(&pane, QStringLiteral("Speak in any language, paste in None")));

        // choose() reports whether the picker had that item. Picking it writes the default, and
        // the summary line follows at once.
        QVERIFY(choose(picker, QStringLiteral("German")));
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("targetLanguage")), QStringLiteral("German"));
        QVERIFY(shownLabel(&pane, QStringLiteral("Speak in any language, paste in German")));
        // The menu's Translate submenu sets the same property.
        rig.viewModel->setTargetLanguage(QStringLiteral("Japanese"));
        // A change made on the view model rather than on the widget must also move the picker and
        // the line, so the pane follows the property.
        QCOMPARE(picker->currentText(), QStringLiteral("Japanese"));
        QVERIFY(shownLabel(&pane, QStringLiteral("Speak in any language, paste in Japanese")));
    }

    // "None" switches dictation translation off; the sections stay while the window is on
    // and go once it is off too.
    void choosingNoneSwitchesDictationOff()
    {
        // "enableTextTranslation" is never set here, yet the sections stay after dictation goes
        // off. An absent window switch therefore counts as on.
        SettingsPaneRig rig;
        rig.defaults->setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
        rig.defaults->setValue(QStringLiteral("enableTranslation"), true);
        rig.make();
        TranslationPane pane(*rig.viewModel);
        QAbstractButton *dictation = shownButton(&pane, QStringLiteral("Auto-Translate Dictation"));
        QVERIFY(dictation->isChecked());

        // Picking "None" both unchecks the dictation switch and stores false for it, while the
        // target itself is stored as "None".
        QVERIFY(choose(pickerLabelled(&pane, QStringLiteral("Language")), QStringLiteral("None")));
        QVERIFY(!dictation->isChecked());
        QCOMPARE(rig.defaults->boolValue(QStringLiteral("enableTranslation")), std::optional<bool>(false));
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("targetLanguage")), QStringLiteral("None"));
        QCOMPARE(shownSections(&pane), AllSections);

        // Clicking turns the window switch off, and with both switches off the sections go.
        shownButton(&pane, QStringLiteral("Text Translation Window"))->click();
        QCOMPARE(shownSections(&pane), OnlySwitches);
    }

    // Personalization is off by default, so neither the editor nor the examples are visible.
    void personalization()
    {
        SettingsPaneRig rig;
        rig.make();
        TranslationPane pane(*rig.viewModel);
        QVERIFY(!contextEditor(&pane));
        QVERIFY(!examplesShown(&pane));

        // Turning it on stores true and reveals the description, the editor and the examples.
        shownButton(&pane, QStringLiteral("Enable Personalization"))->click();
        QCOMPARE(rig.defaults->boolValue(QStringLiteral("enablePersonalization")), std::optional<bool>(true));
        QVERIFY(shownLabel(&pane, QStringLiteral("Provide context so AI understands your writing style and adapts "
                                                 "translations accordingly.")));
        QPlainTextEdit *editor = contextEditor(&pane);
        QVERIFY(editor);
        QVERIFY(examplesShown(&pane));
        // Three rows, each shown as its symbol name followed by the row text.
        QCOMPARE(exampleLines(&pane),
                 (QStringList{"briefcase.fill: I'm a software engineer who writes technical documentation",
                              "stethoscope: I'm a medical professional transcribing patient notes",
                              "person.fill: I prefer casual, conversational tone in my writing"}));

        // The first character hides the examples; each edit is stored.
        QTest::keyClicks(editor, QStringLiteral("I"));
        // A single typed character already hides the examples and is stored right away.
        QVERIFY(!examplesShown(&pane));
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("personalizationContext")), QStringLiteral("I"));
        QTest::keyClicks(editor, QStringLiteral(" teach"));
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("personalizationContext")), QStringLiteral("I teach"));
        QCOMPARE(editor->textCursor().position(), 7);

        // Emptied: the examples come back.
        editor->selectAll();
        // Deleting the whole selection stores an empty string. QString compares null and empty as
        // equal, so either passes.
        QTest::keyClick(editor, Qt::Key_Delete);
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("personalizationContext")), QString());
        QVERIFY(examplesShown(&pane));

        // Off hides the editor and keeps what was written.
        QTest::keyClicks(editor, QStringLiteral("Keep me"));
        // Turning personalization off hides the editor but leaves both the stored context and the
        // view model's property untouched.
        shownButton(&pane, QStringLiteral("Enable Personalization"))->click();
        QVERIFY(!contextEditor(&pane));
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("personalizationContext")), QStringLiteral("Keep me"));
        QCOMPARE(rig.viewModel->personalizationContext(), QStringLiteral("Keep me"));
    }
};

// QTEST_MAIN is used here because the pane needs a widget application.
QTEST_MAIN(TestTranslationPane)
#include "tst_translationpane.moc"
