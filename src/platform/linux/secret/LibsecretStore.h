#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace quillora {

// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC, ...),
// through libsecret over the session bus. Items live in the default collection and carry
// the attributes "service" and "account". There is no fallback: without a usable Secret
// Service every call answers SecretStatus::KeyringUnavailable.
//
// Each call blocks the calling thread without running the Qt event loop, but never longer
// than `callTimeout`: an unlock prompt nobody answers, or a service that does not reply,
// ends as KeyringUnavailable instead of freezing the app.
class LibsecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds defaultCallTimeout{30000};

    explicit LibsecretStore(std::chrono::milliseconds callTimeout = defaultCallTimeout);

    qint32 add(const QString &service, const QString &account, const QByteArray &data) override;
    qint32 update(const QString &service, const QString &account, const QByteArray &data) override;
    SearchResult search(const QString &service, const QString &account) override;
    qint32 remove(const QString &service, const QString &account) override;

private:
    std::chrono::milliseconds m_callTimeout;
};

} // namespace quillora
