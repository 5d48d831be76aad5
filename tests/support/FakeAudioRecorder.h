#pragma once

#include "platform/AudioRecorder.h"

#include <QFile>

#include <deque>
#include <memory>

namespace quillora::test {

// A recorder that captures nothing: the test scripts its meter readings and the file it
// leaves. Each meter update takes the next reading from `powers` (the last one stays).
class FakeAudioRecorder final : public AudioRecorder {
public:
    struct Script {
        bool refusesToStart = false;
        QString failureReason = QStringLiteral("the fake device refused");
        std::deque<float> powers{-160.0f};
        // Bytes written to the file when the recorder is made; none: no file at all.
        std::optional<qint64> fileSize = 4000;
        // stop() cannot finalise the file: it reports this encode error and an unsuccessful finish.
        std::optional<QString> finishError;
    };

    FakeAudioRecorder(QString path, std::optional<QString> device, Settings chosen, Script script,
                      std::shared_ptr<int> liveCount)
        : filePath(std::move(path)), deviceID(std::move(device)), settings(chosen), m_script(std::move(script)),
          m_liveCount(std::move(liveCount))
    {
        ++*m_liveCount;
        if (m_script.fileSize) {
            QFile file(filePath);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(*m_script.fileSize, 'a'));
        }
        if (!m_script.powers.empty())
            m_power = m_script.powers.front();
    }
    ~FakeAudioRecorder() override { --*m_liveCount; }

    const QString filePath;
    const std::optional<QString> deviceID;
    const Settings settings;
    bool meteringEnabled = false;
    int meterUpdates = 0;
    int stops = 0;

    void setMeteringEnabled(bool enabled) override { meteringEnabled = enabled; }
    bool record() override
    {
        if (m_script.refusesToStart)
            return false;
        m_recording = true;
        return true;
    }
    void stop() override
    {
        ++stops;
        if (!m_recording)
            return;
        m_recording = false;
        if (m_script.finishError && onEncodeError)
            onEncodeError(m_script.finishError, false);
        if (onFinished)
            onFinished(!m_script.finishError);
    }
    bool isRecording() const override { return m_recording; }
    void updateMeters() override
    {
        ++meterUpdates;
        if (!m_script.powers.empty()) {
            m_power = m_script.powers.front();
            if (m_script.powers.size() > 1)
                m_script.powers.pop_front();
        }
    }
    float averagePower(int channel) const override { return channel == 0 && meteringEnabled ? m_power : -160.0f; }
    QString failureReason() const override { return m_script.failureReason; }

    // The device went away mid-take.
    void failMidway()
    {
        m_recording = false;
        if (onFinished)
            onFinished(false);
    }
    void reportEncodeError(std::optional<QString> description, bool diskFull = false)
    {
        if (onEncodeError)
            onEncodeError(std::move(description), diskFull);
    }

private:
    Script m_script;
    std::shared_ptr<int> m_liveCount;
    bool m_recording = false;
    float m_power = -160.0f;
};

} // namespace quillora::test
