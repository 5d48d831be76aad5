#pragma once

#include <QMetaType>
#include <QString>

namespace quillora {

// The dictation state the indicator, the tray icon and the app follow.
class RecordingState final {
public:
    enum class Kind { Idle, Recording, Processing, Error };

    static RecordingState idle() { return RecordingState(Kind::Idle, {}); }
    static RecordingState recording() { return RecordingState(Kind::Recording, {}); }
    static RecordingState processing() { return RecordingState(Kind::Processing, {}); }
    static RecordingState error(QString message) { return RecordingState(Kind::Error, std::move(message)); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    // The notification payload: "idle", "recording", "processing" or "error".
    QString text() const;

    friend bool operator==(const RecordingState &, const RecordingState &) = default;

private:
    RecordingState(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind = Kind::Idle;
    QString m_message;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::RecordingState)
