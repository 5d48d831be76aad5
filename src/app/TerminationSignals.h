#pragma once

#include <QObject>

class QSocketNotifier;

namespace quillora {

// SIGTERM and SIGINT (a logout, `kill`, Control+C) as a signal on the main thread: the
// handler only writes a byte to a pipe that the event loop watches, so the quit steps run
// in order outside the handler. One object per process.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are installed.
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quillora
