#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <pulse/pulseaudio.h>

#include <chrono>

namespace quillora::test {

// The event ids ("event.id") of the sink inputs that appear on the PulseAudio server, heard
// as the server announces them: a short sound that plays and ends between two looks at the
// server's list is still seen. Its properties are asked for when it is announced; one that
// ended before the answer is counted in missed(), and a test that a sound did not play
// holds only while nothing was missed.
class SinkInputEvents final {
public:
    SinkInputEvents()
    {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "quillora-test-sink-inputs");
        pa_context_set_state_callback(m_context, &SinkInputEvents::stateChanged, this);
        pa_context_set_subscribe_callback(m_context, &SinkInputEvents::subscribed, this);
        pa_threaded_mainloop_lock(m_loop);
        const bool started = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0
                             && pa_threaded_mainloop_start(m_loop) >= 0;
        while (started) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                pa_operation *operation =
                    pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, &SinkInputEvents::done, this);
                while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                    pa_threaded_mainloop_wait(m_loop);
                pa_operation_unref(operation);
                m_ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(m_loop);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~SinkInputEvents()
    {
        pa_threaded_mainloop_stop(m_loop);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

    SinkInputEvents(const SinkInputEvents &) = delete;
    SinkInputEvents &operator=(const SinkInputEvents &) = delete;

    // Subscribed to the server's announcements.
    bool isReady() const { return m_ready; }

    // Every id seen so far.
    QSet<QString> seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

    // Sink inputs that ended before their properties could be read.
    int missed() const
    {
        QMutexLocker lock(&m_mutex);
        return m_missed;
    }

    // Waits until `eventId` has been seen; false when it was not within `patience` (a hang
    // guard, not a time window).
    bool waitFor(const QString &eventId, std::chrono::milliseconds patience = std::chrono::seconds(30)) const
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(patience);
        while (!m_seen.contains(eventId)) {
            if (!m_changed.wait(&m_mutex, deadline))
                return m_seen.contains(eventId);
        }
        return true;
    }

private:
    static void stateChanged(pa_context *, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<SinkInputEvents *>(self)->m_loop, 0);
    }

    static void done(pa_context *, int, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<SinkInputEvents *>(self)->m_loop, 0);
    }

    // A new sink input: its properties are asked for at once, while it still plays.
    static void subscribed(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *self)
    {
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        if (pa_operation *operation = pa_context_get_sink_input_info(context, index, &SinkInputEvents::info, self))
            pa_operation_unref(operation);
    }

    static void info(pa_context *, const pa_sink_input_info *input, int eol, void *data)
    {
        auto *self = static_cast<SinkInputEvents *>(data);
        if (eol < 0) {
            QMutexLocker lock(&self->m_mutex);
            ++self->m_missed;
            return;
        }
        if (eol || !input)
            return;
        if (const char *id = pa_proplist_gets(input->proplist, "event.id")) {
            QMutexLocker lock(&self->m_mutex);
            self->m_seen.insert(QString::fromUtf8(id));
            self->m_changed.wakeAll();
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_ready = false;
    mutable QMutex m_mutex;
    mutable QWaitCondition m_changed;
    QSet<QString> m_seen;
    int m_missed = 0;
};

} // namespace quillora::test
