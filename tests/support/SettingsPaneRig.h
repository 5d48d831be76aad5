#pragma once

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/app/LaunchAtLoginService.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/SettingsViewModel.h"

#include "FakeLoginItem.h"
#include "FakeSecretStore.h"
#include "FakeSpeechEngineFactory.h"
#include "FakeTranscriptionEngine.h"

#include <QTemporaryDir>

#include <memory>

namespace quillora::test {

// What the settings panes work with: the settings view model over its own user defaults, the
// real session manager and keychain service over a fake keyring, a fake login item, and the
// real engine manager whose on-device engine prepares through a fake speech-engine factory
// (the cloud engines are fakes). make() builds them in the app's order.
struct SettingsPaneRig {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeSecretStore> store = installFakeSecretStore();
    // Set before make(): the login item's status, and a refusal of every change.
    LoginItem::Status loginStatus = LoginItem::Status::NotRegistered;
    std::optional<QString> loginRefusal;
    FakeLoginItem *loginItem = nullptr;
    FakeSpeechEngineFactory *factory = nullptr;
    std::unique_ptr<SessionManager> session;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<TranscriptionEngineManager> engineManager;

    SettingsPaneRig() { defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))); }
    ~SettingsPaneRig()
    {
        engineManager.reset();
        viewModel.reset();
        session.reset();
    }

    void make(SessionManager::Environment environment = {})
    {
        session = std::make_unique<SessionManager>(std::move(environment));
        SettingsViewModel::Dependencies deps;
        deps.keychainService = std::make_shared<KeychainService>(store);
        deps.defaults = defaults.get();
        deps.session = session.get();
        deps.launchAtLogin = std::make_unique<LaunchAtLoginService>([this] {
            auto item = std::make_unique<FakeLoginItem>();
            item->current = loginStatus;
            item->refusal = loginRefusal;
            loginItem = item.get();
            return item;
        });
        readKeyOnce(store);
        viewModel = std::make_unique<SettingsViewModel>(std::move(deps));

        auto speechFactory = std::make_unique<FakeSpeechEngineFactory>();
        factory = speechFactory.get();
        TranscriptionEngineManager::Engines engines{
            std::make_unique<FakeTranscriptionEngine>(QStringLiteral("OpenAI")),
            std::make_unique<OnDeviceTranscriptionEngine>(std::move(speechFactory)),
            std::make_unique<FakeTranscriptionEngine>(QStringLiteral("CloudService"))};
        engineManager = std::make_unique<TranscriptionEngineManager>(std::move(engines), *defaults,
                                                                     std::make_shared<KeychainService>(store));
    }
};

} // namespace quillora::test
