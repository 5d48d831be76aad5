#pragma once

#include "services/account/KeychainService.h"
#include "services/keyboard/KeyboardService.h"
#include "settings/DiagnosticsView.h"

#include "FakeAudioDeviceDiscovery.h"
#include "FakeClipboardPaster.h"
#include "FakeMicrophonePermission.h"
#include "FakeModifierKeySource.h"
#include "FakePasteboard.h"
#include "PaneServicesRig.h"

namespace quillora::test {

// What the diagnostics read besides the view model and engine manager: a keyboard service
// over a fake key source, fake microphone permission, devices and clipboard.
struct DiagnosticsPlatformRig {
    FakeModifierKeySource keys;
    FakeClipboardPaster paster;
    KeyboardService keyboard{&keys, &paster};
    std::shared_ptr<FakeMicrophonePermission> microphone = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeAudioDeviceDiscovery> devices = std::make_shared<FakeAudioDeviceDiscovery>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>(nullptr);

    // Over `settings` (made), these fakes, `facts` and `logger`.
    DiagnosticsView::Services services(PaneServicesRig &settings, std::shared_ptr<SystemFacts> facts,
                                       const Logger *logger)
    {
        return services(settings.engineManager.get(), settings.store, &settings.defaults(), std::move(facts), logger);
    }

    // Over these settings pieces, these fakes, `facts` and `logger`.
    DiagnosticsView::Services services(TranscriptionEngineManager *engineManager, std::shared_ptr<SecretStore> store,
                                       UserDefaults *defaults, std::shared_ptr<SystemFacts> facts, const Logger *logger)
    {
        DiagnosticsView::Services services;
        services.engineManager = engineManager;
        services.keyboard = &keyboard;
        services.keychain = std::make_shared<KeychainService>(std::move(store));
        services.microphonePermission = microphone;
        services.audioDevices = devices;
        services.defaults = defaults;
        services.logger = logger;
        services.pasteboard = pasteboard;
        services.systemFacts = std::move(facts);
        return services;
    }
};

} // namespace quillora::test
