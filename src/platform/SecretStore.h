#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace quillora {

// Status codes of the secret store: 32-bit signed, 0 is success.
namespace SecretStatus {
inline constexpr qint32 Success = 0;
inline constexpr qint32 DuplicateItem = -25299;
inline constexpr qint32 ItemNotFound = -25300;
// A delete the store refuses because another owner holds the item; callers count it as done.
inline constexpr qint32 InvalidOwnerEdit = -25244;
// The keyring cannot be used at all: no Secret Service on the bus, no bus, its unlock prompt
// was dismissed, the service did not answer in time. Distinct from ItemNotFound on purpose:
// it says nothing about whether a value is stored.
inline constexpr qint32 KeyringUnavailable = -25291;
// The keyring is locked and its unlock prompt is up, waiting for the user's answer (asked by
// another call): this call does not wait for it. Says nothing about whether a value is stored.
inline constexpr qint32 KeyringLocked = -25308;
} // namespace SecretStatus

// Generic secret items, each named by a service and an account, holding bytes.
// Every call blocks its thread until it answers one of the SecretStatus codes (or another
// negative code of the store), so it is never made on the GUI thread; calls may come from
// several threads at once.
//
// Every call is given the deadline of the operation it is part of, so that the calls of one
// operation share one time limit: a call still waiting at the deadline is given up soon after
// it (KeyringUnavailable), and a call made after the deadline answers KeyringUnavailable at
// once, without touching the store. A prompt of the store (an unlock, a new keyring's
// password) is the user's to answer: it is waited for however long that takes, never
// dismissed at the deadline; while one is up, a call that would need another answers
// KeyringLocked at once.
class SecretStore {
public:
    struct SearchResult {
        qint32 status = SecretStatus::ItemNotFound;
        // Set with status Success; a store may still answer Success without data.
        std::optional<QByteArray> data;
    };

    virtual ~SecretStore() = default;

    // Creates the item; DuplicateItem (and no change) when it exists already.
    virtual qint32 add(const QString &service, const QString &account, const QByteArray &data, QDeadlineTimer deadline) = 0;
    // Replaces the value of the existing item, wherever the store keeps it (every item so named,
    // should there be several), so that the next search reads the new value; ItemNotFound (and
    // nothing created) when there is none. A failed update leaves the old value in place.
    virtual qint32 update(const QString &service, const QString &account, const QByteArray &data,
                          QDeadlineTimer deadline) = 0;
    // The value of the item.
    virtual SearchResult search(const QString &service, const QString &account, QDeadlineTimer deadline) = 0;
    // Deletes every item so named; ItemNotFound when there was none.
    virtual qint32 remove(const QString &service, const QString &account, QDeadlineTimer deadline) = 0;
};

} // namespace quillora
