#pragma once

#include <QMetaType>
#include <QString>

namespace quillora {

// What the last update check came to, as the About pane shows it.
class UpdateCheckState final {
public:
    enum class Kind { Available, Error, Idle, Checking, UpToDate };

    // Idle.
    UpdateCheckState() = default;

    // An update was found: its display version.
    static UpdateCheckState available(QString version) { return UpdateCheckState(Kind::Available, std::move(version)); }
    // The check failed with this message.
    static UpdateCheckState error(QString message) { return UpdateCheckState(Kind::Error, std::move(message)); }
    static UpdateCheckState idle() { return UpdateCheckState(Kind::Idle, {}); }
    static UpdateCheckState checking() { return UpdateCheckState(Kind::Checking, {}); }
    static UpdateCheckState upToDate() { return UpdateCheckState(Kind::UpToDate, {}); }

    Kind kind() const { return m_kind; }
    // The found version; empty for the other kinds.
    QString version() const { return m_kind == Kind::Available ? m_payload : QString(); }
    // The error's message; empty for the other kinds.
    QString message() const { return m_kind == Kind::Error ? m_payload : QString(); }

    // The same kind with equal payloads.
    friend bool operator==(const UpdateCheckState &, const UpdateCheckState &) = default;

private:
    UpdateCheckState(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind = Kind::Idle;
    QString m_payload;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::UpdateCheckState)
