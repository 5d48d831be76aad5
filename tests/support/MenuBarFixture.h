/*
 * Builds a recording view model and a settings view model for tray tests over real services wired
 * to in-process fakes. Settings live in settings.json in a temporary folder and are preset to the
 * cloud engine. The constructor builds services in dependency order. Each view model's
 * Dependencies bundle then takes raw pointers to those services and to the fake members, and owns
 * the fakes made inline.
 */
#pragma once

#include "FakeAccountSession.h"
#include "FakeAudioDeviceDiscovery.h"
#include "FakeAudioRecorderFactory.h"
#include "FakeClipboardPaster.h"
#include "FakeEventSoundPlayer.h"
#include "FakeFrontmostApplication.h"
#include "FakeLoginItem.h"
#include "FakeMicrophonePermission.h"
#include "FakeModifierKeySource.h"
#include "FakeSecretStore.h"
#include "FakeSpeechEngineFactory.h"
#include "FakeSystemDefaultInput.h"
#include "FakeTranscriptionEngine.h"
#include "FakeTranslationRoutes.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/app/LaunchAtLoginService.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/SettingsViewModel.h"

#include <QTemporaryDir>

#include <memory>

namespace quillora::test {

// The two view models the tray binds to, each over the real services it is built from and
// those over fakes: settings in a file of their own, a key source and microphones the test
// drives.
struct MenuBarFixture {
    // Declared first, so the settings file outlives every member built over it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakeAudioDeviceDiscovery discovery;
    FakeSystemDefaultInput defaultInput;
    FakeMicrophonePermission permission;
    FakeAudioRecorderFactory recorders;
    FakeModifierKeySource keySource;
    FakeClipboardPaster paster;
    std::unique_ptr<KeyboardService> keyboard;
    FakeAccountSession session;
    std::shared_ptr<KeychainService> keychain;
    std::unique_ptr<TranscriptionEngineManager> engineManager;
    std::unique_ptr<SoundService> soundService;
    std::unique_ptr<RecordingViewModel> recording;
    std::unique_ptr<SettingsViewModel> settings;

    MenuBarFixture()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json")));
        // Set before any service or view model is handed the defaults.
        defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
        keyboard = std::make_unique<KeyboardService>(&keySource, &paster);
        // One keychain, over a fake secret store, shared by the engine manager and both view
        // models.
        keychain = std::make_shared<KeychainService>(std::make_shared<FakeSecretStore>());
        // Three engines in this order: a fake named OpenAI, the real on-device engine over a fake
        // speech factory, and a fake named CloudService.
        engineManager = std::make_unique<TranscriptionEngineManager>(
            TranscriptionEngineManager::Engines{
                std::make_unique<FakeTranscriptionEngine>(QStringLiteral("OpenAI")),
                std::make_unique<OnDeviceTranscriptionEngine>(std::make_unique<FakeSpeechEngineFactory>()),
                std::make_unique<FakeTranscriptionEngine>(QStringLiteral("CloudService"))},
            *defaults, keychain);
        soundService =
            std::make_unique<SoundService>(std::make_unique<FakeEventSoundPlayer>(QSet<QString>{}), *defaults);

        RecordingViewModel::Dependencies deps;
        // The audio service reads the fake discovery, default input, permission and recorder
        // factory members; the last backend field is value-initialised.
        deps.audioService = std::make_unique<AudioRecordingService>(
            AudioRecordingService::Backends{&discovery, &defaultInput, &permission, &recorders, defaults.get(), {}});
        deps.session = &session;
        deps.keyboardService = keyboard.get();
        deps.engineManager = engineManager.get();
        deps.soundService = soundService.get();
        deps.translation = std::make_unique<FakeTranslationRoutes>();
        deps.frontmostApplication = std::make_unique<FakeFrontmostApplication>();
        deps.keychainService = keychain;
        deps.defaults = defaults.get();
        // The deps bundle is moved, so its unique pointers are empty afterwards.
        recording = std::make_unique<RecordingViewModel>(std::move(deps));

        SettingsViewModel::Dependencies settingsDeps;
        settingsDeps.keychainService = keychain;
        settingsDeps.defaults = defaults.get();
        settingsDeps.session = &session;
        settingsDeps.launchAtLogin =
            std::make_unique<LaunchAtLoginService>([] { return std::make_unique<FakeLoginItem>(); });
        // Given the same keychain, defaults and session as the recording view model.
        settings = std::make_unique<SettingsViewModel>(std::move(settingsDeps));
    }

    // Drops the view models, settings first, while the services and fakes they were given still
    // exist.
    ~MenuBarFixture()
    {
        settings.reset();
        recording.reset();
    }
};

} // namespace quillora::test
