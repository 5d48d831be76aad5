#pragma once

#include "foundation/QuilloraError.h"
#include "platform/SecretStore.h"

#include <optional>

namespace quillora {

// The keychain store's error; its description is the text the settings show.
//
// When the keyring itself cannot be used (SecretStatus::KeyringUnavailable: no Secret Service,
// unlock prompt dismissed; SecretStatus::KeyringLocked: its unlock prompt awaits the user) the
// text says so, e.g.
//   "Unable to retrieve from keychain: the keyring is unavailable (status: -25291)"
//   "Unable to retrieve from keychain: the keyring is locked (status: -25308)"
// so that it never reads like a missing value; every other status gives the plain text, e.g.
//   "Unable to retrieve from keychain (status: -25300)".
class KeychainError final : public QuilloraError {
public:
    enum class Case { UnableToSave, UnableToRetrieve, UnableToDelete, InvalidData };

    static KeychainError unableToSave(qint32 status) { return {Case::UnableToSave, status, QStringLiteral("Unable to save to keychain")}; }
    static KeychainError unableToRetrieve(qint32 status)
    {
        return {Case::UnableToRetrieve, status, QStringLiteral("Unable to retrieve from keychain")};
    }
    static KeychainError unableToDelete(qint32 status)
    {
        return {Case::UnableToDelete, status, QStringLiteral("Unable to delete from keychain")};
    }
    static KeychainError invalidData() { return KeychainError(QStringLiteral("Invalid data in keychain")); }

    Case errorCase() const { return m_case; }
    // The store's status; none for invalidData.
    std::optional<qint32> status() const { return m_status; }
    // The keyring cannot be used right now (locked included): nothing is known of the value.
    bool isKeyringUnavailable() const
    {
        return m_status == SecretStatus::KeyringUnavailable || m_status == SecretStatus::KeyringLocked;
    }

private:
    KeychainError(Case errorCase, qint32 status, const QString &what)
        : QuilloraError(what + reason(status) + QStringLiteral(" (status: ") + QString::number(status) + QLatin1Char(')')),
          m_case(errorCase), m_status(status)
    {
    }
    static QString reason(qint32 status)
    {
        if (status == SecretStatus::KeyringUnavailable)
            return QStringLiteral(": the keyring is unavailable");
        if (status == SecretStatus::KeyringLocked)
            return QStringLiteral(": the keyring is locked");
        return {};
    }
    explicit KeychainError(QString description) : QuilloraError(std::move(description)), m_case(Case::InvalidData) {}

    Case m_case;
    std::optional<qint32> m_status;
};

} // namespace quillora
