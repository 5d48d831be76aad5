/*
 * Drives the API-keys settings pane through a table of states and checks which rows, sections,
 * tones and texts it shows. Each case seeds a services rig with a stored key and the
 * usePersonalApiKey default, calls make(), and builds the pane over the rig's view model and
 * engine manager. It then shows the pane, types and clicks the way a user would, and reads widgets
 * back by object name. The helpers in the anonymous namespace look widgets up by name and end the
 * run if one is missing. Separate slots cover the busy spinner, the eye button, the toggle,
 * feature-row navigation, rereading the key on show, and the key-page link.
 */
#include "settings/ApiKeysPane.h"
#include "settings/DimmingVeil.h"
#include "settings/FormSection.h"
#include "settings/SpinnerButton.h"
#include "settings/SymbolRow.h"

#include "PaneInspection.h"
#include "PaneServicesRig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace quillora;
using namespace quillora::test;
using Tone = PaneStyle::Tone;

namespace {
// Compared verbatim. In the matrix, InvalidKey is the error after a failed save of a typed key,
// and RejectedKey is the error after a failed test of a stored key.
const QString InvalidKey = QStringLiteral("API key is invalid or could not connect to OpenAI.");
const QString RejectedKey = QStringLiteral("Invalid API key: OpenAI did not accept it.");
// OffFooter is the switch section's footer when the toggle is off and after a delete. NoKeyFooter
// applies with the toggle on but no saved key, and ActiveFooter applies once a key is saved.
const QString OffFooter
    = QStringLiteral("Route transcription and translation requests directly through your own OpenAI API key.");
const QString NoKeyFooter = QStringLiteral("Enter and save your OpenAI API key below to activate.");
const QString ActiveFooter
    = QStringLiteral("Active — all cloud requests go directly to OpenAI using your key, bypassing Quillora entirely.");

// Finds a descendant of the pane by type and object name. qFatal ends the whole test binary, not
// just the current case, so callers can dereference the result without a null check and a renamed
// widget fails loudly.
template<typename T>
T *part(const QWidget &pane, const char *name)
{
    T *widget = pane.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s in the pane", name);
    return widget;
}

// isVisibleTo(&pane) is false for a widget whose own section is hidden, even while the pane window
// itself is on screen.
bool shown(const QWidget &pane, const char *name)
{
    return part<QWidget>(pane, name)->isVisibleTo(&pane);
}

// A hidden row reads as the empty string, so the matrix's "" means "row not shown" as well as "row
// shows no text".
QString rowText(const QWidget &pane, const char *name)
{
    return shown(pane, name) ? part<SymbolRow>(pane, name)->text() : QString();
}

// Reads the "value" label inside each feature row in a fixed order: dictation translation, text
// translation, then cloud transcription. This is the order of the matrix's features column.
QStringList featureValues(const QWidget &pane)
{
    QStringList values;
    for (const char *name : {"dictationTranslationFeature", "textTranslationFeature", "cloudTranscriptionFeature"})
        values << part<QWidget>(pane, name)->findChild<QLabel *>(QStringLiteral("value"))->text();
    return values;
}

// Which of the three action rows is shown.
QString actionRow(const QWidget &pane)
{
    // Every visible row is collected and joined with commas. Two rows at once yield e.g.
    // "confirmation,save" and so fail against a single expected name, while no row yields "". The
    // stored row counts only when Test Connection and Delete Key are both visible.
    QStringList rows;
    if (shown(pane, "saveConfirmation"))
        rows << QStringLiteral("confirmation");
    if (shown(pane, "saveKey"))
        rows << QStringLiteral("save");
    if (shown(pane, "testConnection") && shown(pane, "deleteKey"))
        rows << QStringLiteral("stored");
    return rows.join(QLatin1Char(','));
}
} // namespace

class TestApiKeysPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is one starting state plus at most one action, then the expected look. An empty
    // actions column also means the key section is hidden, and stateMatrix stops after the section
    // checks.
    void stateMatrix_data()
    {
        QTest::addColumn<QString>("storedKey"); // empty: none stored
        QTest::addColumn<bool>("useKey");
        QTest::addColumn<QString>("typed");     // typed into the field after the pane appears; "-" types nothing
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("actions");   // the action row shown; empty: the key section is hidden
        QTest::addColumn<bool>("buttonEnabled"); // "Save Key" or "Test Connection", whichever is shown
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("features");

        // inactive is what the feature rows show while no key is saved; defaults is what they show
        // once a key is saved and no other setting has been changed.
        const QStringList inactive{"Inactive", "Inactive", "Inactive"};
        // Dictation translation off (no target), the text window on, the on-device engine.
        const QStringList defaults{"Off", "On", "Off"};

        // Both switched-off rows expect the same footer and no features, i.e. the features section
        // hidden, whether or not a key sits in the keyring.
        QTest::newRow("switched off") << "" << false << "-" << "" << "" << OffFooter << "" << false << "" << ""
                                      << QStringList();
        QTest::newRow("switched off, key stored") << "sk-stored" << false << "-" << "" << "" << OffFooter << "" << false
                                                  << "" << "" << QStringList();
        QTest::newRow("on, no key") << "" << true << "-" << "" << "No API key configured" << NoKeyFooter << "save"
                                    << false << "" << "" << inactive;
        QTest::newRow("on, key typed") << "" << true << "sk-typed" << "" << "No API key configured" << NoKeyFooter
                                       << "save" << true << "" << "" << inactive;
        QTest::newRow("key stored") << "sk-stored" << true << "-" << "" << "Key configured and active" << ActiveFooter
                                    << "stored" << true << "" << "" << defaults;
        // The status still reads "configured" with an emptied field, so status follows the saved
        // key rather than the field text; only the Test Connection button turns disabled.
        QTest::newRow("key stored, field emptied") << "sk-stored" << true << "" << "" << "Key configured and active"
                                                   << ActiveFooter << "stored" << false << "" << "" << defaults;
        // A successful save swaps the save row for the confirmation row. "save+expire" then runs
        // the confirmation's scheduled end, after which the stored row appears.
        QTest::newRow("saving a good key") << "" << true << "sk-new" << "save" << "Key configured and active"
                                           << ActiveFooter << "confirmation" << true << "" << "" << defaults;
        QTest::newRow("saved, confirmation over") << "" << true << "sk-new" << "save+expire"
                                                  << "Key configured and active" << ActiveFooter << "stored" << true << ""
                                                  << "" << defaults;
        // A failed save keeps the save row and leaves Save enabled because the text is still in
        // the field. The result and the error rows show together.
        QTest::newRow("saving a bad key") << "" << true << "bad-key" << "save" << "No API key configured" << NoKeyFooter
                                          << "save" << true << "Connection failed" << InvalidKey << inactive;
        QTest::newRow("testing a good key") << "sk-stored" << true << "-" << "test" << "Key configured and active"
                                            << ActiveFooter << "stored" << true << "Connection successful!" << ""
                                            << defaults;
        QTest::newRow("testing a bad key") << "bad-stored" << true << "-" << "test" << "Key configured and active"
                                           << ActiveFooter << "stored" << true << "Connection failed" << RejectedKey
                                           << defaults;
        // The button would be disabled for an empty field, so this row calls testAPIKey()
        // directly. Only the error row fills; the result row stays empty.
        QTest::newRow("checking an empty field") << "sk-stored" << true << "" << "check-empty"
                                                 << "Key configured and active" << ActiveFooter << "stored" << false << ""
                                                 << "Please enter an API key" << defaults;
        // After a delete the pane expects the same footer and hidden sections as the switched-off
        // rows.
        QTest::newRow("deleting the key") << "sk-stored" << true << "-" << "delete" << "" << OffFooter << "" << false
                                          << "" << "" << QStringList();
    }

    void stateMatrix()
    {
        QFETCH(QString, storedKey);
        QFETCH(bool, useKey);
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(QString, status);
        QFETCH(QString, footer);
        QFETCH(QString, actions);
        QFETCH(bool, buttonEnabled);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QFETCH(QStringList, features);

        // The keyring and the default are seeded before make(), so the view model that make()
        // creates starts from them.
        PaneServicesRig rig;
        if (!storedKey.isEmpty())
            rig.storeKey(storedKey);
        rig.defaults().setValue(QStringLiteral("usePersonalApiKey"), useKey);
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();

        // "-" leaves the field as loaded. Otherwise selectAll() makes the next keystrokes replace
        // the whole text, and Delete on that selection produces the empty field.
        if (typed != QLatin1String("-")) {
            auto *field = part<QLineEdit>(pane, "apiKeyField");
            field->selectAll();
            if (typed.isEmpty())
                QTest::keyClick(field, Qt::Key_Delete);
            else
                QTest::keyClicks(field, typed);
            // The view model's apiKey must already equal the typed text, before any save, so the
            // field writes through on each edit.
            QCOMPARE(rig.viewModel->apiKey(), typed);
        }
        // "save" and "save+expire" both click Save. QTRY_VERIFY polls because the keyring answers
        // later, and the wait also ends on an error message, which covers the bad-key row.
        if (action.startsWith(QLatin1String("save"))) {
            part<QPushButton>(pane, "saveKey")->click();
            // Saved once the keyring has answered.
            QTRY_VERIFY(rig.viewModel->isKeySaved() || rig.viewModel->errorMessage());
            if (action == QLatin1String("save+expire")) {
                // Exactly one scheduled callback exists after a save. fire(0) runs it at once
                // instead of waiting for it to fall due.
                QCOMPARE(rig.scheduled.size(), 1);
                rig.fire(0);
            }
        } else if (action == QLatin1String("test")) {
            // The spy exists before the click so it sees both isTestingChanged emissions, start
            // and end. If both already arrived, the size check skips the wait; otherwise it waits
            // up to 60 s for the next one.
            QSignalSpy testing(rig.viewModel.get(), &SettingsViewModel::isTestingChanged);
            part<QPushButton>(pane, "testConnection")->click();
            // OpenAI (the stand-in) answers.
            QVERIFY(testing.size() == 2 || testing.wait(60000));
            // Exactly one request must have reached the rig's OpenAI server, so the test did not
            // retry or double-send.
            QCOMPARE(rig.openAI.server.requests().size(), 1);
        } else if (action == QLatin1String("check-empty")) {
            // The buttons refuse an empty field; the view model's own answer still shows.
            rig.viewModel->testAPIKey();
        } else if (action == QLatin1String("delete")) {
            part<QPushButton>(pane, "deleteKey")->click();
            // The wait ends once the view model no longer reports a saved key. The entry under
            // KeychainService's service and account pair must then be gone from the rig's store.
            QTRY_VERIFY(!rig.viewModel->isKeySaved());
            QVERIFY(!rig.store->items.contains({KeychainService::service(), KeychainService::account()}));
        }

        QCOMPARE(part<QCheckBox>(pane, "usePersonalApiKey")->isChecked(), rig.viewModel->usePersonalApiKey());
        QCOMPARE(rowText(pane, "keyStatus"), status);
        if (!status.isEmpty()) {
            // Orange for the no-key status and green for the configured status, applied to both
            // icon and text.
            const Tone tone = status == QLatin1String("No API key configured") ? Tone::Orange : Tone::Green;
            QCOMPARE(part<SymbolRow>(pane, "keyStatus")->iconTone(), tone);
            QCOMPARE(part<SymbolRow>(pane, "keyStatus")->textTone(), tone);
        }
        QCOMPARE(part<FormSection>(pane, "switchSection")->footer()->text(), footer);
        QCOMPARE(shown(pane, "keySection"), !actions.isEmpty());
        QCOMPARE(shown(pane, "featuresSection"), !features.isEmpty());
        // The security section shows in every state.
        QVERIFY(shown(pane, "securitySection"));
        // Rows whose key section is hidden stop here, since the action rows and feature values are
        // not expected.
        if (actions.isEmpty())
            return;

        QCOMPARE(actionRow(pane), actions);
        if (actions == QLatin1String("save")) {
            QCOMPARE(part<QPushButton>(pane, "saveKey")->isEnabled(), buttonEnabled);
            // looksProminent comes from PaneInspection; Save is the pane's emphasised button
            // whenever it shows.
            QVERIFY(looksProminent(part<QPushButton>(pane, "saveKey")));
        }
        if (actions == QLatin1String("stored")) {
            QCOMPARE(part<QPushButton>(pane, "testConnection")->isEnabled(), buttonEnabled);
            // Delete Key stays enabled whenever the stored row shows, including the empty-field
            // rows where Test Connection is disabled.
            QVERIFY(part<QPushButton>(pane, "deleteKey")->isEnabled());
        }
        QCOMPARE(rowText(pane, "testResult"), result);
        QCOMPARE(rowText(pane, "keyError"), error);
        // When both rows show, the error must lie lower in the pane than the result.
        if (!result.isEmpty() && !error.isEmpty()) {
            // Both at once: the error under the result.
            QVERIFY(part<QWidget>(pane, "keyError")->y() > part<QWidget>(pane, "testResult")->y());
        }
        QCOMPARE(featureValues(pane), features);
        // The veil keys off the saved key, not the field. When saved it is hidden at opacity 1.0;
        // when unsaved it is shown at 0.6 over the features, and the cloud transcription value
        // drops to the secondary tone.
        const bool saved = rig.viewModel->isKeySaved();
        auto *veil = part<DimmingVeil>(pane, "featuresVeil");
        QCOMPARE(veil->opacity(), saved ? 1.0 : 0.6);
        QCOMPARE(veil->isVisibleTo(&pane), !saved);
        auto *value = part<QWidget>(pane, "cloudTranscriptionFeature")->findChild<QLabel *>(QStringLiteral("value"));
        QCOMPARE(value->property("tone").toInt(), int(saved ? Tone::Primary : Tone::Secondary));
        QCOMPARE(part<FormSection>(pane, "featuresSection")->footer()->text(),
                 saved ? QStringLiteral("These features are routed through your personal OpenAI key. Click a row to "
                                        "adjust its settings.")
                       : QStringLiteral("Save a valid API key to activate these features."));
    }

    // While a check runs, the shown button spins and is disabled; "Delete Key" stays usable.
    void busyWhileChecking_data()
    {
        // keyStored picks which button shows: with no key the save row offers Save Key, and with a
        // stored key the stored row offers Test Connection.
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<QString>("button");
        QTest::newRow("first save") << false << "saveKey";
        QTest::newRow("test of the stored key") << true << "testConnection";
    }

    void busyWhileChecking()
    {
        QFETCH(bool, keyStored);
        QFETCH(QString, button);
        PaneServicesRig rig;
        if (keyStored)
            rig.storeKey(QStringLiteral("sk-stored"));
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();
        // With no stored key, text is typed so that Save Key is enabled and can start a check.
        if (!keyStored)
            QTest::keyClicks(part<QLineEdit>(pane, "apiKeyField"), QStringLiteral("sk-new"));
        // findChild is used rather than part because the object name arrives as a QString from the
        // data table.
        auto *spinner = pane.findChild<SpinnerButton *>(button);
        QVERIFY(spinner);
        QVERIFY(!spinner->isBusy());

        // Seen at the moment the check begins, after the pane has redrawn.
        QList<QVariantList> seen;
        // Records [testing, busy, has icon, enabled, Delete Key enabled] on each emission. Qt
        // calls slots in connection order, so this runs after any slot the pane connected when it
        // was built.
        connect(rig.viewModel.get(), &SettingsViewModel::isTestingChanged, this, [&](bool testing) {
            seen.append({testing, spinner->isBusy(), !spinner->icon().isNull(), spinner->isEnabled(),
                         part<QPushButton>(pane, "deleteKey")->isEnabled()});
        });
        spinner->click();
        // A save checks at once; a test waits for OpenAI (the stand-in).
        QSignalSpy testing(rig.viewModel.get(), &SettingsViewModel::isTestingChanged);
        QVERIFY(seen.size() == 2 || testing.wait(60000));
        QCOMPARE(seen.size(), 2);
        // "Delete Key" is never disabled (shown only with a stored key).
        QCOMPARE(seen.at(0), (QVariantList{true, true, true, false, true}));
        // Only the first four values are compared at the end; the Delete Key value was already
        // checked in the first entry.
        QCOMPARE(seen.at(1).mid(0, 4), (QVariantList{false, false, false, true}));
    }

    void eyeButtonShowsAndHidesTheKey()
    {
        PaneServicesRig rig;
        rig.storeKey(QStringLiteral("sk-secret"));
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();
        auto *field = part<QLineEdit>(pane, "apiKeyField");
        auto *eye = part<QToolButton>(pane, "apiKeyVisibility");
        // The stored key is loaded into the field on show and starts masked.
        QCOMPARE(field->text(), QStringLiteral("sk-secret"));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), QStringLiteral("Show API key"));
        QCOMPARE(eye->property("symbol").toString(), QStringLiteral("eye.fill"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Enter your OpenAI API key"));

        // Each click flips the view model's visibility flag, and the field's echo mode, tooltip
        // and symbol follow it.
        eye->click();
        QVERIFY(rig.viewModel->isApiKeyVisible());
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->toolTip(), QStringLiteral("Hide API key"));
        QCOMPARE(eye->property("symbol").toString(), QStringLiteral("eye.slash.fill"));

        eye->click();
        QVERIFY(!rig.viewModel->isApiKeyVisible());
        QCOMPARE(field->echoMode(), QLineEdit::Password);
    }

    void toggleIsTheSetting()
    {
        PaneServicesRig rig;
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();
        auto *toggle = part<QCheckBox>(pane, "usePersonalApiKey");
        // With nothing saved in the defaults, the rig starts with the toggle on.
        QVERIFY(toggle->isChecked());
        // One click writes through to the view model and the persisted defaults, and hides the key
        // section at once.
        toggle->click();
        QVERIFY(!rig.viewModel->usePersonalApiKey());
        QCOMPARE(rig.defaults().value(QStringLiteral("usePersonalApiKey")), QVariant(false));
        QVERIFY(!shown(pane, "keySection"));
        // And the other way: a change made elsewhere shows here.
        rig.viewModel->setUsePersonalApiKey(true);
        QVERIFY(toggle->isChecked());
        QVERIFY(shown(pane, "keySection"));
    }

    void featureRowsSwitchPanes_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::newRow("key stored") << true;
        QTest::newRow("no key, values inactive") << false;
    }

    void featureRowsSwitchPanes()
    {
        QFETCH(bool, keyStored);
        PaneServicesRig rig;
        if (keyStored)
            rig.storeKey(QStringLiteral("sk-stored"));
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        QList<int> tabs;
        // navigateToTab is a plain callback; recording into tabs lets the test see each request
        // without a real sidebar.
        pane.navigateToTab = [&tabs](int tab) { tabs.append(tab); };
        pane.show();
        // The row without a saved key also navigates, so the inactive values do not block the
        // clicks.
        for (const char *name : {"dictationTranslationFeature", "textTranslationFeature", "cloudTranscriptionFeature"})
            QTest::mouseClick(part<QPushButton>(pane, name), Qt::LeftButton);
        // Translation, translation, transcription, in the sidebar's numbering.
        QCOMPARE(tabs, (QList<int>{3, 3, 2}));
    }

    void featureValuesFollowTheSettings()
    {
        PaneServicesRig rig;
        rig.storeKey(QStringLiteral("sk-stored"));
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();
        // These are the rig's untouched settings: dictation translation off, text translation on,
        // the on-device engine.
        QCOMPARE(featureValues(pane), (QStringList{"Off", "On", "Off"}));
        // The cloud engine turns the third row on. Dictation translation shows On only with both a
        // target language and the enable flag, and the text window switches off.
        rig.engineManager->setEngineType(TranscriptionEngineType::Cloud);
        rig.viewModel->setTargetLanguage(QStringLiteral("French"));
        rig.viewModel->setEnableTranslation(true);
        rig.viewModel->setEnableTextTranslation(false);
        QCOMPARE(featureValues(pane), (QStringList{"On", "Off", "On"}));
    }

    // The keyring changed outside the program while the pane was away: showing it again
    // reads the key again.
    void showingRereadsTheKey()
    {
        PaneServicesRig rig;
        rig.storeKey(QStringLiteral("sk-stored"));
        rig.defaults().setValue(QStringLiteral("usePersonalApiKey"), true);
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        pane.show();
        // QTRY_COMPARE because the key is read from the keyring after the pane appears, not during
        // construction.
        QTRY_COMPARE(rowText(pane, "keyStatus"), QStringLiteral("Key configured and active"));
        pane.hide();
        // The keyring is emptied behind the view model's back while the pane is hidden. Showing
        // the pane must read it again, clear the field and fall back to the save row.
        rig.store->items.clear();
        pane.show();
        QTRY_COMPARE(rowText(pane, "keyStatus"), QStringLiteral("No API key configured"));
        QCOMPARE(actionRow(pane), QStringLiteral("save"));
        QTRY_COMPARE(part<QLineEdit>(pane, "apiKeyField")->text(), QString());

        pane.hide();
        // A key stored while hidden appears on the next show, and the stored row returns.
        rig.storeKey(QStringLiteral("sk-elsewhere"));
        pane.show();
        QTRY_COMPARE(rowText(pane, "keyStatus"), QStringLiteral("Key configured and active"));
        QCOMPARE(actionRow(pane), QStringLiteral("stored"));
    }

    void keyPageLink()
    {
        PaneServicesRig rig;
        rig.make();
        ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
        // The footer is read without showing the pane. It is rich text whose anchor points at
        // keyPage(), and the link text is the host name alone.
        const QString footer = part<FormSection>(pane, "keySection")->footer()->text();
        QVERIFY2(footer.startsWith(QStringLiteral("Get your key from <a href=\"https://platform.openai.com/api-keys\">")),
                 qPrintable(footer));
        QVERIFY(footer.endsWith(QStringLiteral(">platform.openai.com</a>")));
        QCOMPARE(ApiKeysPane::keyPage().path(), QStringLiteral("/api-keys"));
    }
};

// QTEST_MAIN builds a QApplication because widgets are involved, then runs every private slot in
// order.
QTEST_MAIN(TestApiKeysPane)
#include "tst_apikeyspane.moc"
