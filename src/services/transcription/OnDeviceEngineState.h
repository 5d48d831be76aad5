#pragma once

#include <QString>

namespace quillora {

// The on-device model's preparation state as shown to the user.
class OnDeviceEngineState final {
public:
    enum class Kind { Idle, Downloading, Ready, Error };

    static OnDeviceEngineState idle() { return OnDeviceEngineState(Kind::Idle, {}); }
    static OnDeviceEngineState downloading() { return OnDeviceEngineState(Kind::Downloading, {}); }
    static OnDeviceEngineState ready() { return OnDeviceEngineState(Kind::Ready, {}); }
    static OnDeviceEngineState error(const QString &message) { return OnDeviceEngineState(Kind::Error, message); }

    Kind kind() const { return m_kind; }
    // The error's message; empty for the other kinds.
    const QString &message() const { return m_message; }

    friend bool operator==(const OnDeviceEngineState &, const OnDeviceEngineState &) = default;

private:
    OnDeviceEngineState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    QString m_message;
};

} // namespace quillora
