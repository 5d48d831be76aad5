#include "platform/linux/audio/AacFileRecorder.h"

#include "platform/linux/media/MediaCodecs.h"
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "platform/SystemDefaultInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillora {

namespace {

// What a meter shows for digital silence (and before the first reading).
constexpr float SilencePower = -160.0f;
constexpr int PollIntervalMs = 10;
// Qt 6.4 does not announce a removed input reliably, but its device list (kept up to date
// by the audio server's events) is cheap to read; only a missing device costs a server call.
constexpr int DeviceCheckIntervalMs = 250;

QString errorName(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("no error");
    case QAudio::OpenError:
        return QStringLiteral("open error");
    case QAudio::IOError:
        return QStringLiteral("I/O error");
    case QAudio::UnderrunError:
        return QStringLiteral("underrun");
    case QAudio::FatalError:
        return QStringLiteral("fatal error");
    }
    return QStringLiteral("error %1").arg(int(error));
}

} // namespace

AacFileRecorder::AacFileRecorder(const QString &filePath, std::optional<QString> deviceID, const Settings &settings,
                                 SystemDefaultInput *server, PulseSystemDefaultInput *streams, QObject *parent)
    : AacFileRecorder(MediaCodecs::get().makeAacEncoder(int(settings.sampleRate), settings.numberOfChannels,
                                                         settings.encoderBitRate),
                      filePath, std::move(deviceID), settings, server, streams, parent)
{
}

AacFileRecorder::AacFileRecorder(std::unique_ptr<AudioFileEncoder> encoder, const QString &filePath,
                                 std::optional<QString> deviceID, const Settings &settings, SystemDefaultInput *server,
                                 PulseSystemDefaultInput *streams, QObject *parent)
    : QObject(parent),
      m_filePath(filePath),
      m_deviceID(std::move(deviceID)),
      m_settings(settings),
      m_server(server),
      m_streams(streams),
      m_writer(std::move(encoder)),
      m_sumOfSquares(size_t(std::max(1, settings.numberOfChannels)), 0.0),
      m_averagePower(size_t(std::max(1, settings.numberOfChannels)), SilencePower)
{
    // FFmpeg's native AAC encoder has no quality knob at a fixed bit rate: the bit rate
    // alone sets the quality, so encoderQuality has nothing to drive here.
    m_writer->open(filePath);
    m_pollTimer.setInterval(PollIntervalMs);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &AacFileRecorder::readCaptured);
    m_deviceCheckTimer.setInterval(DeviceCheckIntervalMs);
    connect(&m_deviceCheckTimer, &QTimer::timeout, this, &AacFileRecorder::checkInput);
}

AacFileRecorder::~AacFileRecorder()
{
    if (m_recording)
        endTake();
}

void AacFileRecorder::setMeteringEnabled(bool enabled)
{
    m_metering = enabled;
}

bool AacFileRecorder::record()
{
    if (m_recording)
        return true;
    if (!m_writer || m_writer->isFinished()) {
        m_failureReason = QStringLiteral("the recorder has already been used");
        return false;
    }

    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) {
        m_failureReason = QStringLiteral("no audio input device is available (no audio server, or no microphone)");
        discardFile();
        return false;
    }
    QAudioDevice device;
    if (m_deviceID) {
        const QByteArray wanted = m_deviceID->toUtf8();
        for (const QAudioDevice &input : inputs) {
            if (input.id() == wanted) {
                device = input;
                break;
            }
        }
    }
    if (device.isNull())
        device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        device = inputs.first();

    QAudioFormat format;
    format.setSampleRate(int(m_settings.sampleRate));
    format.setChannelCount(m_settings.numberOfChannels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) {
        m_failureReason = QStringLiteral("\"%1\" cannot deliver %2 Hz with %3 channel(s)")
                              .arg(device.description())
                              .arg(format.sampleRate())
                              .arg(format.channelCount());
        discardFile();
        return false;
    }

    if (m_server) {
        // Qt learns of a removed device only a moment after the server, and opening one
        // that is gone never returns (Qt 6.4 waits for a stream that has failed), so the
        // server itself is asked first.
        const std::optional<QStringList> present = m_server->inputDeviceIDs();
        if (!present) {
            m_failureReason = QStringLiteral("the audio server does not answer");
            discardFile();
            return false;
        }
        if (!present->contains(QString::fromUtf8(device.id()))) {
            m_failureReason = QStringLiteral("\"%1\" is no longer connected").arg(device.description());
            discardFile();
            return false;
        }
    }

    m_source = std::make_unique<QAudioSource>(device, format);
    m_input = m_source->start();
    if (!m_input || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        m_failureReason =
            QStringLiteral("could not open \"%1\" (%2)").arg(device.description(), errorName(m_source->error()));
        m_input = nullptr;
        m_source.reset();
        discardFile();
        return false;
    }
    connect(m_input.data(), &QIODevice::readyRead, this, &AacFileRecorder::readCaptured);
    connect(m_source.get(), &QAudioSource::stateChanged, this, &AacFileRecorder::onSourceStateChanged);
    m_inputID = QString::fromUtf8(device.id());
    if (m_streams)
        m_deviceCheckTimer.start();
    m_recording = true;
    m_pollTimer.start();
    // Qt's start often returns only once the server has sent the first fragment: it is read
    // on the next turn of the event loop rather than a poll interval later.
    QTimer::singleShot(0, this, &AacFileRecorder::readCaptured);
    return true;
}

void AacFileRecorder::stop()
{
    if (!m_recording)
        return;
    const bool complete = endTake();
    if (!complete && !m_encodeFailed && onEncodeError)
        onEncodeError(m_writer->errorString(), m_writer->diskFull());
    if (onFinished)
        onFinished(complete);
}

bool AacFileRecorder::isRecording() const
{
    return m_recording;
}

void AacFileRecorder::updateMeters()
{
    readCaptured();
    if (m_meteredFrames == 0)
        return; // nothing new since the last reading: it stands
    for (size_t channel = 0; channel < m_sumOfSquares.size(); ++channel) {
        const double meanSquare = m_sumOfSquares[channel] / double(m_meteredFrames);
        // 10·log10 of the mean square is 20·log10 of the RMS amplitude (dBFS).
        const double power = meanSquare > 0 ? 10.0 * std::log10(meanSquare) : double(SilencePower);
        m_averagePower[channel] = float(std::max(power, double(SilencePower)));
        m_sumOfSquares[channel] = 0;
    }
    m_meteredFrames = 0;
}

float AacFileRecorder::averagePower(int channel) const
{
    if (!m_metering || channel < 0 || size_t(channel) >= m_averagePower.size())
        return SilencePower;
    return m_averagePower[size_t(channel)];
}

QString AacFileRecorder::failureReason() const
{
    return m_failureReason;
}

void AacFileRecorder::readCaptured()
{
    if (!m_input)
        return;
    char chunk[16384];
    for (;;) {
        const qint64 got = m_input->read(chunk, sizeof chunk);
        if (got <= 0)
            break;
        m_partialFrame.append(chunk, got);
    }
    const int channels = m_settings.numberOfChannels;
    const qsizetype bytesPerFrame = qsizetype(sizeof(float)) * channels;
    const qsizetype frames = m_partialFrame.size() / bytesPerFrame;
    if (frames == 0)
        return;
    m_samples.resize(size_t(frames * channels));
    std::memcpy(m_samples.data(), m_partialFrame.constData(), size_t(frames * bytesPerFrame));
    m_partialFrame.remove(0, frames * bytesPerFrame);

    if (m_metering) {
        for (qsizetype frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < channels; ++channel) {
                const double sample = m_samples[size_t(frame * channels + channel)];
                m_sumOfSquares[size_t(channel)] += sample * sample;
            }
        }
        m_meteredFrames += frames;
    }
    if (!m_encodeFailed && !m_writer->write(m_samples.data(), frames)) {
        m_encodeFailed = true;
        if (onEncodeError)
            onEncodeError(m_writer->errorString(), m_writer->diskFull());
    }
    Q_EMIT samplesCaptured(frames);
}

void AacFileRecorder::onSourceStateChanged()
{
    // Qt stops the source by itself only when the audio server connection fails.
    if (!m_recording || !m_source || m_source->state() != QAudio::StoppedState)
        return;
    endTake();
    if (onFinished)
        onFinished(false);
}

void AacFileRecorder::checkInput()
{
    if (!m_recording)
        return;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const bool stillThere = std::any_of(inputs.cbegin(), inputs.cend(), [this](const QAudioDevice &input) {
        return QString::fromUtf8(input.id()) == m_inputID;
    });
    if (stillThere)
        return;
    const std::optional<AudioInputDevice> now = m_streams->captureStreamInput();
    if (!now || now->id == m_inputID)
        return;
    m_inputID = now->id;
    if (onInputDeviceChanged)
        onInputDeviceChanged(now->name);
}

bool AacFileRecorder::endTake()
{
    m_pollTimer.stop();
    m_deviceCheckTimer.stop();
    readCaptured();
    if (m_input)
        disconnect(m_input.data(), nullptr, this, nullptr);
    m_input = nullptr; // the source owns it and frees it on stop
    if (m_source) {
        disconnect(m_source.get(), nullptr, this, nullptr);
        m_source->stop();
    }
    m_recording = false;
    if (m_encodeFailed)
        return false;
    return m_writer->finish();
}

void AacFileRecorder::discardFile()
{
    // A take that never started leaves no file behind.
    m_writer.reset();
    QFile::remove(m_filePath);
}

} // namespace quillora
