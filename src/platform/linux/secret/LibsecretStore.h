#pragma once

#include "platform/SecretStore.h"

namespace quillora {

// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC, ...),
// through libsecret over the session bus. New items go to the default collection and carry
// the attributes "service" and "account"; existing ones are found, read and replaced in
// whatever collection holds them. There is no fallback: without a usable Secret Service every
// call answers SecretStatus::KeyringUnavailable.
//
// Each call blocks the calling thread (a keyring thread, never the GUI thread) without running
// the Qt event loop. A service that does not reply is given up soon after the deadline
// (KeyringUnavailable); an unlock or new-keyring prompt is waited for until the user answers
// it, one at a time (KeyringLocked to the calls that would need another meanwhile). After the
// keyring daemon has left the bus, a call connects to the service anew.
class LibsecretStore final : public SecretStore {
public:
    qint32 add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override;
    qint32 update(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) override;
    SearchResult search(const QString &service, const QString &account, QDeadlineTimer deadline) override;
    qint32 remove(const QString &service, const QString &account, QDeadlineTimer deadline) override;
};

} // namespace quillora
