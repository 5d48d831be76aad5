#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace quillora {

class AudioDeviceDiscovery;
class AudioRecorderFactory;
class EventSoundPlayer;
class FrontmostApplication;
class KeySynthesizer;
class LogSink;
class LoginItem;
class MediaDurationReader;
class MicrophonePermission;
class ModifierKeySource;
class Pasteboard;
class SecretStore;
class SpeechEngineFactory;
class SystemDefaultInput;
class SystemWakeSource;
class TrayHost;
class WindowActivation;
class WindowOverlay;
class WindowShape;

// The desktop's implementation of each platform interface. Services ask here and never
// name a backend class. Each function is defined beside the backend it builds (under
// src/platform/linux/), so a program links only the backends it uses; another desktop
// backend is another folder defining these.
namespace SystemBackends {

std::unique_ptr<LogSink> logSink();
std::unique_ptr<SecretStore> secretStore();
std::unique_ptr<SystemWakeSource> wakeSource();
std::unique_ptr<SpeechEngineFactory> speechEngineFactory();
// What the on-device engine needs of the process before any library of it has loaded; first
// thing in main. May start the program again, as `argv`, in this process.
void prepareSpeechEngineProcess(char **argv);
std::unique_ptr<MediaDurationReader> mediaDurationReader();
std::unique_ptr<EventSoundPlayer> eventSoundPlayer();
std::unique_ptr<FrontmostApplication> frontmostApplication();
std::unique_ptr<WindowActivation> windowActivation();
// `warning` receives the key source's warnings (an unusable Fn key setting).
std::unique_ptr<ModifierKeySource> modifierKeySource(std::function<void(const QString &)> warning);
std::unique_ptr<KeySynthesizer> keySynthesizer();
// The session's clipboard, for copying and typing alike: in a Wayland session through the
// compositor's data control where it offers it, else through XWayland.
std::unique_ptr<Pasteboard> clipboard();
// The primary selection, chosen the same way.
std::unique_ptr<Pasteboard> primarySelection();
// What text insertion pastes with in this session: in a Wayland session each of the three
// the first way the compositor offers, said by `description` for the log and the
// diagnostics (empty in an X11 session, where they are the two above and keySynthesizer()).
// Finished once the compositor has said what it offers (or was given up on), without
// blocking the calling thread meanwhile. A way that needs the desktop's or the user's answer
// may change what the description says later: `changed` is called then (on the main thread).
struct PasteBackends {
    std::unique_ptr<Pasteboard> clipboard;
    std::unique_ptr<Pasteboard> primarySelection;
    std::unique_ptr<KeySynthesizer> keys;
    // Valid as long as `keys` is.
    std::function<QString()> description;
};
QCoro::Task<PasteBackends> pasteBackends(std::function<void()> changed = {});
std::unique_ptr<AudioDeviceDiscovery> audioDeviceDiscovery();
std::unique_ptr<SystemDefaultInput> systemDefaultInput();
std::unique_ptr<MicrophonePermission> microphonePermission();
std::unique_ptr<AudioRecorderFactory> audioRecorderFactory();
// The running program's own login item; `appId` names it among the desktop's login items.
std::unique_ptr<LoginItem> loginItem(const QString &appId);
std::unique_ptr<WindowShape> windowShape();
std::unique_ptr<WindowOverlay> windowOverlay();
std::unique_ptr<TrayHost> trayHost();

} // namespace SystemBackends

} // namespace quillora
