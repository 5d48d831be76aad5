/*
 * Checks the transcription value types: parsing an engine type from its raw string and back, the
 * fixed order of the engine type list, equality of on-device engine states, and the user-facing
 * description of each transcription error. Each data-driven slot is paired with a `_data` table,
 * and QTest runs the slot once per row, fetching that row's columns.
 */
#include "services/transcription/OnDeviceEngineState.h"
#include "services/transcription/TranscriptionEngineType.h"
#include "services/transcription/TranscriptionError.h"

#include <QTest>

using namespace quillora;

class TestTranscriptionTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Maps each raw string to the enum's int value, or to -1 when parsing must return nothing. The
    // rows show that matching is exact: wrong capitals, an empty string and a leading space are
    // all refused.
    void engineTypeFromRawValue_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("onDevice") << QStringLiteral("onDevice") << int(TranscriptionEngineType::OnDevice);
        QTest::newRow("cloud") << QStringLiteral("cloud") << int(TranscriptionEngineType::Cloud);
        QTest::newRow("OnDevice") << QStringLiteral("OnDevice") << -1;
        QTest::newRow("Cloud") << QStringLiteral("Cloud") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("padded") << QStringLiteral(" cloud") << -1;
    }
    // Folding the optional into an int, with -1 for empty, lets one column cover both outcomes.
    // When parsing succeeds, rawValue must give back the very same string, so the two functions
    // stay inverse.
    void engineTypeFromRawValue()
    {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto type = transcriptionEngineTypeFromRawValue(raw);
        QCOMPARE(type ? int(*type) : -1, expected);
        if (type)
            QCOMPARE(rawValue(*type), raw);
    }
    void engineTypesInOrder()
    {
        // The list is compared element by element, so the order matters: OnDevice comes before
        // Cloud.
        QCOMPARE(allTranscriptionEngineTypes(), (QList{TranscriptionEngineType::OnDevice, TranscriptionEngineType::Cloud}));
    }
    // Error states compare by their message. An error with a null message still differs from idle,
    // so the kind of state takes part in equality, not the message alone.
    void engineStateEquality()
    {
        QVERIFY(OnDeviceEngineState::idle() == OnDeviceEngineState::idle());
        QVERIFY(OnDeviceEngineState::idle() != OnDeviceEngineState::ready());
        QVERIFY(OnDeviceEngineState::error(QStringLiteral("a")) != OnDeviceEngineState::error(QStringLiteral("b")));
        QVERIFY(OnDeviceEngineState::error(QStringLiteral("a")) == OnDeviceEngineState::error(QStringLiteral("a")));
        QVERIFY(OnDeviceEngineState::error(QString()) != OnDeviceEngineState::idle());
    }
    // Each row builds an error through its factory and stores the resulting description. Factories
    // that take an argument put it after a fixed prefix, e.g. "Network error: " followed by "The
    // request timed out.".
    void errorTexts_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        QTest::newRow("transcriptionFailed")
            << TranscriptionError::transcriptionFailed(QStringLiteral("Transcription returned empty text")).errorDescription()
            << QStringLiteral("Transcription failed: Transcription returned empty text");
        QTest::newRow("networkError") << TranscriptionError::networkError(QStringLiteral("The request timed out.")).errorDescription()
                                      << QStringLiteral("Network error: The request timed out.");
        QTest::newRow("noApiKey") << TranscriptionError::noApiKey().errorDescription()
                                  << QStringLiteral("OpenAI API key not configured. Please add your API key in Settings.");
        QTest::newRow("recordingFailed") << TranscriptionError::recordingFailed().errorDescription()
                                         << QStringLiteral("Failed to record audio. Please check microphone permissions.");
        QTest::newRow("invalidResponse") << TranscriptionError::invalidResponse().errorDescription()
                                         << QStringLiteral("Invalid response from transcription service.");
        QTest::newRow("audioFileNotFound") << TranscriptionError::audioFileNotFound().errorDescription() << QStringLiteral("Audio file not found.");
        QTest::newRow("engineNotReady")
            << TranscriptionError::engineNotReady().errorDescription()
            << QStringLiteral("Transcription engine is not ready. Please wait for the model to finish downloading in Settings.");
    }
    // The descriptions were already computed in the data function, so this slot only compares
    // them.
    void errorTexts()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }
};

// Runs without a GUI application, since these value types need no widgets.
QTEST_GUILESS_MAIN(TestTranscriptionTypes)
#include "tst_transcriptiontypes.moc"
