#pragma once

#include "foundation/Async.h"
#include "services/transcription/OnDeviceEngineState.h"
#include "services/transcription/TranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineType.h"

#include <QObject>

#include <memory>

namespace quillora {

class KeychainService;
class OnDeviceTranscriptionEngine;
class UserDefaults;

// Holds the user's engine choice, owns one object of each engine, prepares the on-device
// model in the background and answers which engine transcribes the next recording.
// Main thread only, teardown included.
class TranscriptionEngineManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillora::TranscriptionEngineType engineType READ engineType WRITE setEngineType NOTIFY engineTypeChanged)
    Q_PROPERTY(quillora::OnDeviceEngineState onDeviceState READ onDeviceState WRITE setOnDeviceState NOTIFY onDeviceStateChanged)

public:
    struct Engines {
        std::unique_ptr<TranscriptionEngine> openAIEngine;
        std::unique_ptr<OnDeviceTranscriptionEngine> onDeviceEngine;
        std::unique_ptr<TranscriptionEngine> cloudAPIEngine;
    };

    static TranscriptionEngineManager &shared();

    // Restores the choice from `defaults` and, for the on-device engine, starts preparing it.
    TranscriptionEngineManager(Engines engines, UserDefaults &defaults, std::shared_ptr<KeychainService> keychain,
                               QObject *parent = nullptr);
    ~TranscriptionEngineManager() override;

    TranscriptionEngineType engineType() const { return m_engineType; }
    // Stores a changed choice and prepares the on-device model when it is now needed.
    void setEngineType(TranscriptionEngineType type);

    OnDeviceEngineState onDeviceState() const { return m_onDeviceState; }
    void setOnDeviceState(const OnDeviceEngineState &state);

    OnDeviceTranscriptionEngine &onDeviceEngine() const { return *m_onDeviceEngine; }

    // Never throws: a failure becomes the error state.
    QCoro::Task<> prepareModel();
    void prepareModelIfNeeded();

    // The engine for the next transcription, decided afresh at every call (the key's state
    // comes from the keychain, which may have to ask the keyring). Throws the KeychainError
    // when the keyring cannot tell whether the user's key is stored.
    QCoro::Task<TranscriptionEngine *> currentEngine();

    // Whether the user's own OpenAI key carries the cloud paths: a non-empty key is stored
    // and its use is not switched off. Throws the KeychainError when the keyring is locked or
    // gone: guessing would send the user's words to a service they did not choose.
    QCoro::Task<bool> usesPersonalAPIKey();

Q_SIGNALS:
    void engineTypeChanged(quillora::TranscriptionEngineType engineType);
    void onDeviceStateChanged(const quillora::OnDeviceEngineState &state);

private:
    std::unique_ptr<TranscriptionEngine> m_openAIEngine;
    std::unique_ptr<OnDeviceTranscriptionEngine> m_onDeviceEngine;
    std::unique_ptr<TranscriptionEngine> m_cloudAPIEngine;
    UserDefaults &m_defaults;
    std::shared_ptr<KeychainService> m_keychain;
    TranscriptionEngineType m_engineType = TranscriptionEngineType::OnDevice;
    OnDeviceEngineState m_onDeviceState = OnDeviceEngineState::idle();
    Lifetime m_lifetime;
};

} // namespace quillora
