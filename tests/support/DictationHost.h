#pragma once

#include "PasteTarget.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>

namespace quillora::test {

// The dictation host (tests/integration/dictation_host) in a process of its own, and what it
// has said so far.
class DictationHost final {
public:
    ~DictationHost() { stop(); }

    bool start(const QString &program, const QProcessEnvironment &environment, const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }

    // Reads lines until `wanted` (a line that starts with it); false when the host ended,
    // failed, or took longer than `timeout` (a hang guard).
    bool waitFor(const QByteArray &wanted, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const bool seen = spinUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine().trimmed();
                    m_lines.append(line);
                    if (line.startsWith("failed"))
                        return true;
                    if (line.startsWith(wanted))
                        return m_matched = true;
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeout);
        const bool matched = seen && m_matched;
        m_matched = false;
        if (!matched)
            qWarning() << "waiting for" << wanted << "; the host said:" << m_lines;
        return matched;
    }

    // Every line read so far.
    QList<QByteArray> lines() const { return m_lines; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    qint64 processId() const { return m_process.processId(); }

    bool endedCleanly() const { return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
    bool m_matched = false;
};

} // namespace quillora::test
