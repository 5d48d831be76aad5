#pragma once

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/app/LaunchAtLoginService.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/SettingsViewModel.h"

#include "FakeAccountSession.h"
#include "FakeLoginItem.h"
#include "FakeSecretStore.h"
#include "FakeSpeechEngineFactory.h"
#include "FakeTranscriptionEngine.h"
#include "OpenAIStandIn.h"

#include <QPointer>

namespace quillora::test {

// The shared settings view model and engine manager a settings pane is built over: the
// program's own standard settings (emptied of what the panes read), a fake keyring, a fake
// session and login item, fake engines, OpenAI on 127.0.0.1. The view model's 2 s resets are
// kept for the test to fire.
struct PaneServicesRig {
    OpenAIStandIn openAI;
    std::shared_ptr<FakeSecretStore> store = installFakeSecretStore();
    FakeAccountSession session;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> scheduled;
    std::unique_ptr<TranscriptionEngineManager> engineManager;
    std::unique_ptr<SettingsViewModel> viewModel;

    PaneServicesRig()
    {
        session.signedIn = false;
        for (const char *key : {"usePersonalApiKey", "enableTranslation", "enableTextTranslation", "targetLanguage",
                                "transcriptionEngine", "transcriptionLanguage", "selectedMicrophoneID", "soundEnabled",
                                "launchAtLogin", "QuilloraDeviceId", "fnKeySym", "QuilloraTranscriptionHistory"})
            defaults().remove(QString::fromLatin1(key));
    }

    static UserDefaults &defaults() { return UserDefaults::standard(); }

    void storeKey(const QString &key)
    {
        store->items.insert({KeychainService::service(), KeychainService::account()}, key.toUtf8());
    }

    // Both, the engine choice restored from the settings as they are now.
    void make()
    {
        viewModel.reset();
        engineManager.reset();
        TranscriptionEngineManager::Engines engines{
            std::make_unique<FakeTranscriptionEngine>(QStringLiteral("OpenAI")),
            std::make_unique<OnDeviceTranscriptionEngine>(std::make_unique<FakeSpeechEngineFactory>()),
            std::make_unique<FakeTranscriptionEngine>(QStringLiteral("CloudService"))};
        engineManager = std::make_unique<TranscriptionEngineManager>(std::move(engines), defaults(),
                                                                     std::make_shared<KeychainService>(store));
        SettingsViewModel::Dependencies deps;
        deps.keychainService = std::make_shared<KeychainService>(store);
        deps.defaults = &defaults();
        deps.session = &session;
        deps.launchAtLogin
            = std::make_unique<LaunchAtLoginService>([] { return std::make_unique<FakeLoginItem>(); });
        deps.scheduleAfter = [this](std::chrono::milliseconds, QObject *context, std::function<void()> action) {
            scheduled.append({QPointer<QObject>(context), std::move(action)});
        };
        readKeyOnce(store);
        viewModel = std::make_unique<SettingsViewModel>(std::move(deps));
    }

    void fire(int index)
    {
        const auto &[context, action] = scheduled.at(index);
        if (context)
            action();
    }
};

} // namespace quillora::test
