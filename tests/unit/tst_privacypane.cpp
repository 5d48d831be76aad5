/*
 * Checks that the privacy pane lists where audio and text go for each combination of engine,
 * stored key, key switch and translation settings. It also checks that the rows update live when
 * those settings change. The privacyRows helper turns the SymbolRow widgets of the privacy section
 * into "symbol | tone | text" strings in visual order, so whole lists can be compared. Each test
 * writes its settings into the rig's defaults before make(), then builds the pane from the rig's
 * view model and engine manager plus a HistoryService over the same defaults. Clearing history
 * goes through a confirmation box that clearConfirmation() exposes only while it is open.
 */
#include "services/history/HistoryService.h"
#include "settings/FormSection.h"
#include "settings/PrivacyPane.h"
#include "settings/SymbolRow.h"

#include "PaneServicesRig.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using Tone = PaneStyle::Tone;

namespace {
// "symbol | tone | text" per shown row, top to bottom.
QStringList privacyRows(const PrivacyPane &pane)
{
    auto *section = pane.findChild<FormSection *>(QStringLiteral("dataPrivacySection"));
    QStringList rows;
    QList<SymbolRow *> found = section->findChildren<SymbolRow *>();
    // findChildren() follows the object tree, not the screen, so the rows are sorted by y. Every
    // test shows the pane before reading the rows, so the layout has positioned them.
    std::sort(found.begin(), found.end(), [](SymbolRow *a, SymbolRow *b) { return a->y() < b->y(); });
    for (SymbolRow *row : found) {
        // Any tone other than green or blue becomes "other", so an unexpected tone shows up as a
        // mismatch instead of being hidden.
        const QString tone = row->iconTone() == Tone::Green ? QStringLiteral("green")
                             : row->iconTone() == Tone::Blue ? QStringLiteral("blue")
                                                             : QStringLiteral("other");
        rows << row->symbol() + QStringLiteral(" | ") + tone + QStringLiteral(" | ") + row->text();
    }
    return rows;
}

// The keyring and local-history rows head every expected list, whatever the engine.
const QString Keyring = QStringLiteral(
    "checkmark.shield.fill | green | API key is securely stored in the desktop keyring (Secret Service)");
const QString Local = QStringLiteral("checkmark.shield.fill | green | History is stored locally on your device");
const QString OnDevice = QStringLiteral("checkmark.shield.fill | green | Audio is transcribed entirely on your device");
const QString StaysHere = QStringLiteral("checkmark.shield.fill | green | No audio data leaves your computer");
const QString AudioToOpenAI = QStringLiteral("info.circle.fill | blue | Audio is sent to OpenAI for transcription");
const QString OpenAIKeepsNoAudio = QStringLiteral("checkmark.shield.fill | green | OpenAI does not store your audio data");
const QString AudioToService
    = QStringLiteral("info.circle.fill | blue | Audio is sent to the Quillora cloud service for transcription");
const QString TextToOpenAI = QStringLiteral("info.circle.fill | blue | Text is sent to OpenAI for translation");
const QString TextToService
    = QStringLiteral("info.circle.fill | blue | Text is sent to the Quillora cloud service for translation");

// Only the text varies; all the other fields are left empty or false.
HistoryItem item(const QString &text)
{
    return HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt);
}
} // namespace

class TestPrivacyPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsTellWhereDataGoes_data()
    {
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("storedKey"); // empty: none
        QTest::addColumn<bool>("useKey");
        QTest::addColumn<bool>("dictationTranslation");
        QTest::addColumn<bool>("textWindow");
        QTest::addColumn<QStringList>("rows");

        // With no key stored, the keyring row still appears and no translation row is added.
        QTest::newRow("on-device, no translation")
            << false << "" << true << false << false << QStringList{Keyring, Local, OnDevice, StaysHere};
        // A stored key in use sends text-window translation to the provider, even though
        // transcription stays on the device.
        QTest::newRow("on-device, key in use, text window")
            << false << "sk-key" << true << false << true
            << QStringList{Keyring, Local, OnDevice, StaysHere, TextToOpenAI};
        // With no key, dictation translation uses the service instead.
        QTest::newRow("on-device, no key, dictation translation")
            << false << "" << true << true << false << QStringList{Keyring, Local, OnDevice, StaysHere, TextToService};
        QTest::newRow("cloud over the own key, text window")
            << true << "sk-key" << true << false << true
            << QStringList{Keyring, Local, AudioToOpenAI, OpenAIKeepsNoAudio, TextToOpenAI};
        QTest::newRow("cloud over the own key, no translation")
            << true << "sk-key" << true << false << false << QStringList{Keyring, Local, AudioToOpenAI, OpenAIKeepsNoAudio};
        // Without a personal key the cloud engine and translations use the product's service.
        QTest::newRow("cloud without a key, text window")
            << true << "" << true << false << true << QStringList{Keyring, Local, AudioToService, TextToService};
        // A stored key that is switched off counts as no key. With both translations on, the text
        // row still appears only once.
        QTest::newRow("cloud, key stored but switched off, both translations")
            << true << "sk-key" << false << true << true << QStringList{Keyring, Local, AudioToService, TextToService};
    }

    void rowsTellWhereDataGoes()
    {
        QFETCH(bool, cloud);
        QFETCH(QString, storedKey);
        QFETCH(bool, useKey);
        QFETCH(bool, dictationTranslation);
        QFETCH(bool, textWindow);
        QFETCH(QStringList, rows);

        PaneServicesRig rig;
        if (!storedKey.isEmpty())
            rig.storeKey(storedKey);
        rig.defaults().setValue(QStringLiteral("usePersonalApiKey"), useKey);
        // The engine is stored as the string "cloud" or "onDevice".
        rig.defaults().setValue(QStringLiteral("transcriptionEngine"), cloud ? "cloud" : "onDevice");
        rig.defaults().setValue(QStringLiteral("targetLanguage"), "French");
        rig.defaults().setValue(QStringLiteral("enableTranslation"), dictationTranslation);
        rig.defaults().setValue(QStringLiteral("enableTextTranslation"), textWindow);
        // make() comes after all settings are written; the live test changes them afterwards
        // through the view model and engine manager instead.
        rig.make();
        PrivacyPane pane(*rig.viewModel, *rig.engineManager, HistoryService(rig.defaults()));
        pane.show();
        QCOMPARE(privacyRows(pane), rows);
    }

    void rowsFollowTheSettingsLive()
    {
        PaneServicesRig rig;
        rig.storeKey(QStringLiteral("sk-key"));
        rig.defaults().setValue(QStringLiteral("enableTextTranslation"), false);
        rig.make();
        PrivacyPane pane(*rig.viewModel, *rig.engineManager, HistoryService(rig.defaults()));
        pane.show();
        // No engine was set here, and the expected rows are the on-device ones.
        QCOMPARE(privacyRows(pane), (QStringList{Keyring, Local, OnDevice, StaysHere}));

        // The pane is not rebuilt. The plain QCOMPARE expects these two changes to show without
        // the event loop running.
        rig.engineManager->setEngineType(TranscriptionEngineType::Cloud);
        QCOMPARE(privacyRows(pane), (QStringList{Keyring, Local, AudioToOpenAI, OpenAIKeepsNoAudio}));
        rig.viewModel->setEnableTextTranslation(true);
        QCOMPARE(privacyRows(pane), (QStringList{Keyring, Local, AudioToOpenAI, OpenAIKeepsNoAudio, TextToOpenAI}));
        // Switching the own key off moves both routes to the service.
        rig.viewModel->setUsePersonalApiKey(false);
        // QTRY_COMPARE polls while the event loop runs, which allows the key-switch update to
        // arrive later.
        QTRY_COMPARE(privacyRows(pane), (QStringList{Keyring, Local, AudioToService, TextToService}));
        rig.viewModel->setUsePersonalApiKey(true);
        QTRY_COMPARE(privacyRows(pane), (QStringList{Keyring, Local, AudioToOpenAI, OpenAIKeepsNoAudio, TextToOpenAI}));
    }

    void clearAllHistoryAsksFirst_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("left");
        QTest::newRow("cancel keeps the history") << 2 << false << 2;
        QTest::newRow("clear empties it") << 2 << true << 0;
        // Even an empty history asks before clearing.
        QTest::newRow("clear on an empty history") << 0 << true << 0;
    }

    void clearAllHistoryAsksFirst()
    {
        QFETCH(int, items);
        QFETCH(bool, confirm);
        QFETCH(int, left);
        PaneServicesRig rig;
        rig.make();
        // A named HistoryService is passed here so the test can count the items before and after
        // the answer.
        HistoryService history(rig.defaults());
        for (int i = 0; i < items; ++i)
            history.addItem(item(QStringLiteral("said %1").arg(i)));
        PrivacyPane pane(*rig.viewModel, *rig.engineManager, history);
        pane.show();

        // No box exists before the button is clicked.
        QVERIFY(!pane.clearConfirmation());
        pane.findChild<QPushButton *>(QStringLiteral("clearHistory"))->click();
        QMessageBox *box = pane.clearConfirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Clear All History?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("This will permanently delete all transcription history. This action cannot be undone."));
        // Asking changed nothing yet.
        QCOMPARE(history.loadHistory().size(), items);

        // The confirming button is a custom one found by object name; cancelling uses the standard
        // Cancel button.
        QAbstractButton *answer = confirm ? box->findChild<QPushButton *>(QStringLiteral("confirmClear"))
                                          : box->button(QMessageBox::Cancel);
        QVERIFY(answer);
        QTest::mouseClick(answer, Qt::LeftButton);
        // The box closes through the event loop, so the test waits until clearConfirmation()
        // reports none.
        QTRY_VERIFY(!pane.clearConfirmation());
        QCOMPARE(history.loadHistory().size(), left);
    }
};

QTEST_MAIN(TestPrivacyPane)
#include "tst_privacypane.moc"
