/*
 * Owns the three engines and picks one for each transcription. The user's choice is stored in
 * UserDefaults under a single key. On-device preparation is deferred through the event loop, and
 * its outcome is mirrored in m_onDeviceState, which also decides whether another attempt may
 * start. For the cloud paths, each call asks the keychain whether the user's own OpenAI key
 * applies.
 */
#include "services/transcription/TranscriptionEngineManager.h"

#include "foundation/ErrorDescription.h"
#include "foundation/UserDefaults.h"
#include "services/account/KeychainError.h"
#include "services/account/KeychainService.h"
#include "services/cloud/QuilloraAPIClient.h"
#include "services/logging/Logger.h"
#include "services/transcription/CloudTranscriptionEngine.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/OpenAITranscriptionEngine.h"

#include <QTimer>

namespace quillora {

namespace {
const QString EngineKey = QStringLiteral("transcriptionEngine");

} // namespace

TranscriptionEngineManager &TranscriptionEngineManager::shared()
{
    static auto *manager = [] {
        // One keychain object is shared by the OpenAI engine and the manager. A forget() after a
        // refused key therefore also changes what usesPersonalAPIKey reads next.
        auto keychain = std::make_shared<KeychainService>();
        Engines engines{std::make_unique<OpenAITranscriptionEngine>(keychain),
                        std::make_unique<OnDeviceTranscriptionEngine>(),
                        std::make_unique<CloudTranscriptionEngine>(QuilloraAPIClient::shared())};
        return new TranscriptionEngineManager(std::move(engines), UserDefaults::standard(), keychain);
    }();
    return *manager;
}

TranscriptionEngineManager::TranscriptionEngineManager(Engines engines, UserDefaults &defaults,
                                                       std::shared_ptr<KeychainService> keychain, QObject *parent)
    : QObject(parent),
      m_openAIEngine(std::move(engines.openAIEngine)),
      m_onDeviceEngine(std::move(engines.onDeviceEngine)),
      m_cloudAPIEngine(std::move(engines.cloudAPIEngine)),
      m_defaults(defaults),
      m_keychain(std::move(keychain))
{
    // Restoring is not a change: nothing is written back.
    if (defaults.stringValue(EngineKey) == QLatin1String("cloud"))
        m_engineType = TranscriptionEngineType::Cloud;
    // Only the stored value "cloud" restores Cloud. A missing or any other value keeps OnDevice,
    // whose preparation is then scheduled once the event loop runs.
    if (m_engineType == TranscriptionEngineType::OnDevice) {
        // A task of its own, after creation, that finds the manager gone if it was dropped.
        QTimer::singleShot(0, this, [this] { prepareModel(); });
    }
}

TranscriptionEngineManager::~TranscriptionEngineManager() = default;

void TranscriptionEngineManager::setEngineType(TranscriptionEngineType type)
{
    // Setting the same choice again writes nothing, emits nothing and schedules no preparation.
    if (type == m_engineType)
        return;
    m_engineType = type;
    // The choice is stored before listeners are told about it.
    m_defaults.setValue(EngineKey, rawValue(type));
    Q_EMIT engineTypeChanged(type);
    prepareModelIfNeeded();
}

void TranscriptionEngineManager::setOnDeviceState(const OnDeviceEngineState &state)
{
    // There is no equality check here, so every call emits, even when the state is the same.
    m_onDeviceState = state;
    Q_EMIT onDeviceStateChanged(state);
}

void TranscriptionEngineManager::prepareModelIfNeeded()
{
    // An Error state does not stop this check, so choosing on-device again after a failed
    // preparation retries it.
    if (m_engineType != TranscriptionEngineType::OnDevice || m_onDeviceState.kind() == OnDeviceEngineState::Kind::Ready)
        return;
    QTimer::singleShot(0, this, [this] { prepareModel(); });
}

QCoro::Task<> TranscriptionEngineManager::prepareModel()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const auto kind = m_onDeviceState.kind();
    // Downloading also returns early, so preparations scheduled both by the constructor and by
    // setEngineType do not overlap.
    if (kind == OnDeviceEngineState::Kind::Ready || kind == OnDeviceEngineState::Kind::Downloading)
        co_return;
    // The state is set before the await, so a second call during the preparation stops at the
    // check above.
    setOnDeviceState(OnDeviceEngineState::downloading());
    const LogHandle &log = Logger::shared().transcriptionLogger;
    log.info(QStringLiteral("⬇️ Preparing the on-device engine (model download when needed, load, warm-up)"));

    std::exception_ptr failure;
    try {
        co_await m_onDeviceEngine->prepare();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the manager was destroyed during the await, it returns without touching its state or the
    // log.
    if (!alive.isAlive())
        co_return;
    // The exception is caught rather than propagated, so a failure only sets the error state with
    // the error's description and is logged.
    if (failure) {
        const QString message = describeError(failure);
        setOnDeviceState(OnDeviceEngineState::error(message));
        log.error(QStringLiteral("❌ On-device engine preparation failed: ") + message);
        co_return;
    }
    setOnDeviceState(OnDeviceEngineState::ready());
    log.info(QStringLiteral("✅ On-device engine ready"));
}

QCoro::Task<bool> TranscriptionEngineManager::usesPersonalAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const bool use = co_await m_keychain->shouldUsePersonalAPIKey();
    alive.check();
    // When the user's key is switched off, the answer is false and the stored key is never read.
    if (!use)
        co_return false;
    // An empty stored key can only fail every request: it counts as no key.
    QString key;
    try {
        key = co_await m_keychain->retrieve();
    } catch (const KeychainError &error) {
        // Any other KeychainError leaves the key empty, so the answer is false.
        if (error.isKeyringUnavailable())
            throw;
    }
    alive.check();
    co_return !key.isEmpty();
}

QCoro::Task<TranscriptionEngine *> TranscriptionEngineManager::currentEngine()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // On-device needs no keychain, so this path never suspends and never throws.
    if (m_engineType == TranscriptionEngineType::OnDevice)
        co_return m_onDeviceEngine.get();
    const bool personal = co_await usesPersonalAPIKey();
    alive.check();
    // A usable personal key selects the OpenAI engine; otherwise the product's cloud engine is
    // used.
    co_return personal ? m_openAIEngine.get() : m_cloudAPIEngine.get();
}

} // namespace quillora
