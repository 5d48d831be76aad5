/*
 * Reads and sets the PulseAudio default input source through a private mainloop that this code
 * runs itself, blocking until an answer or m_timeout. Each public call takes m_mutex and makes
 * sure of a ready connection with connectLocked(). It then issues one libpulse operation whose
 * callback fills a Request, and waits in awaitOperation() until the callback marks it done or the
 * time is up. The connection is kept between calls and rebuilt when it has gone bad.
 * captureStreamInput() chains two operations: it finds this process's newest recording stream,
 * then looks up that stream's source.
 */
#include "platform/linux/pulse/PulseSystemDefaultInput.h"
#include "platform/SystemBackends.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <QElapsedTimer>

#include <functional>

#include <unistd.h>

namespace quillora {

// Owns the loop and the context; the context is disconnected and released before the loop it was
// made from is freed.
struct PulseSystemDefaultInput::Connection {
    pa_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;

    ~Connection()
    {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop)
            pa_mainloop_free(mainloop);
    }

    // Only a context in READY state counts; a missing context is never ready.
    bool isReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Runs the loop until `done` or the deadline; false on timeout or a broken context.
    bool runUntil(const std::function<bool()> &done, const QElapsedTimer &clock, std::chrono::milliseconds timeout)
    {
        while (!done()) {
            // The deadline is measured from the caller's clock: timeout 2000 ms at 1500 ms elapsed
            // leaves 500 ms.
            const qint64 left = timeout.count() - clock.elapsed();
            if (left <= 0)
                return false;
            const pa_context_state_t state = pa_context_get_state(context);
            // A failed or terminated context can never reach `done`, so the wait stops at once.
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                return false;
            // prepare takes its timeout in microseconds, hence the factor 1000; 500 ms becomes
            // 500000.
            if (pa_mainloop_prepare(mainloop, int(left) * 1000) < 0 || pa_mainloop_poll(mainloop) < 0
                || pa_mainloop_dispatch(mainloop) < 0)
                return false;
        }
        return true;
    }

    int errorCode(int fallback) const
    {
        // When the context records no error, or does not exist, the caller's fallback code is
        // returned.
        const int code = context ? pa_context_errno(context) : 0;
        return code != PA_OK ? code : fallback;
    }
};

PulseSystemDefaultInput::PulseSystemDefaultInput(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

PulseSystemDefaultInput::~PulseSystemDefaultInput() = default;

int PulseSystemDefaultInput::connect()
{
    const std::lock_guard lock(m_mutex);
    return connectLocked();
}

int PulseSystemDefaultInput::connectLocked()
{
    // What the server sent while the connection sat idle, its going away included, is taken
    // in first (without waiting): a connection that died meanwhile is not trusted.
    if (m_connection && m_connection->isReady())
        (void)pa_mainloop_iterate(m_connection->mainloop, 0, nullptr);
    if (m_connection && m_connection->isReady())
        return PA_OK;
    // A server that went away (or never answered) gets a fresh connection attempt.
    m_connection = std::make_unique<Connection>();
    m_connection->mainloop = pa_mainloop_new();
    // An early return leaves a connection that is not ready, so the next call builds another one.
    if (!m_connection->mainloop)
        return PA_ERR_INTERNAL;
    m_connection->context = pa_context_new(pa_mainloop_get_api(m_connection->mainloop), "Quillora");
    if (!m_connection->context)
        return PA_ERR_INTERNAL;
    // Never start a daemon of our own: the user's audio server is the only one that counts.
    if (pa_context_connect(m_connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return m_connection->errorCode(PA_ERR_CONNECTIONREFUSED);
    QElapsedTimer clock;
    clock.start();
    Connection *connection = m_connection.get();
    // Blocks until READY, a failed context or m_timeout, whichever comes first.
    const bool ready = connection->runUntil([connection] { return connection->isReady(); }, clock, m_timeout);
    if (!ready)
        return connection->errorCode(PA_ERR_TIMEOUT);
    return PA_OK;
}

namespace {

// One request in flight; the callbacks fill it in.
template<typename Result>
struct Request {
    // `done` is set by the callback when the answer is complete; `failed` marks an error reported
    // by libpulse.
    bool done = false;
    bool failed = false;
    Result result{};
};

} // namespace

// `done` is read by reference on each loop turn, since the callback writes it during dispatch. On
// timeout the operation is cancelled, so its callback can no longer write into the caller's stack
// Request. Callers must have a ready connection first.
bool PulseSystemDefaultInput::awaitOperation(pa_operation *operation, const bool &done)
{
    QElapsedTimer clock;
    clock.start();
    const bool finished = m_connection->runUntil([&done] { return done; }, clock, m_timeout);
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

std::optional<QStringList> PulseSystemDefaultInput::inputDeviceIDs()
{
    const std::lock_guard lock(m_mutex);
    if (connectLocked() != PA_OK)
        return std::nullopt;
    Request<QStringList> request;
    auto onSource = [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
        auto *req = static_cast<Request<QStringList> *>(userdata);
        // A positive eol ends the list and a negative one reports an error; neither carries a
        // source.
        if (eol != 0) {
            req->failed = eol < 0;
            req->done = true;
            return;
        }
        // A monitor replays an output; it is no microphone.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->name)
            req->result.append(QString::fromUtf8(info->name));
    };
    pa_operation *operation = pa_context_get_source_info_list(m_connection->context, onSource, &request);
    if (!operation)
        return std::nullopt;
    const bool finished = awaitOperation(operation, request.done);
    if (!finished || request.failed)
        return std::nullopt;
    return request.result;
}

std::optional<QString> PulseSystemDefaultInput::defaultInputID()
{
    const std::lock_guard lock(m_mutex);
    if (connectLocked() != PA_OK)
        return std::nullopt;
    Request<QString> request;
    auto onServerInfo = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *req = static_cast<Request<QString> *>(userdata);
        // A missing info is a failure; a server with no default source gives an empty string as
        // its result, not a failure.
        req->failed = !info;
        if (info && info->default_source_name)
            req->result = QString::fromUtf8(info->default_source_name);
        req->done = true;
    };
    pa_operation *operation = pa_context_get_server_info(m_connection->context, onServerInfo, &request);
    if (!operation)
        return std::nullopt;
    const bool finished = awaitOperation(operation, request.done);
    if (!finished || request.failed)
        return std::nullopt;
    return request.result;
}

int PulseSystemDefaultInput::setDefaultInput(const QString &id)
{
    const std::lock_guard lock(m_mutex);
    if (const int status = connectLocked(); status != PA_OK)
        return status;
    Request<bool> request;
    auto onDone = [](pa_context *, int success, void *userdata) {
        auto *req = static_cast<Request<bool> *>(userdata);
        // libpulse passes a non-zero success for a change the server took.
        req->result = success != 0;
        req->done = true;
    };
    // The UTF-8 bytes stay alive until the call returns, well past the operation.
    const QByteArray name = id.toUtf8();
    pa_operation *operation = pa_context_set_default_source(m_connection->context, name.constData(), onDone, &request);
    if (!operation)
        return m_connection->errorCode(PA_ERR_INTERNAL);
    const bool finished = awaitOperation(operation, request.done);
    if (!finished)
        return m_connection->errorCode(PA_ERR_TIMEOUT);
    // A refused change returns the context's error, or PA_ERR_UNKNOWN when none is set.
    return request.result ? PA_OK : m_connection->errorCode(PA_ERR_UNKNOWN);
}

std::optional<AudioInputDevice> PulseSystemDefaultInput::captureStreamInput()
{
    const std::lock_guard lock(m_mutex);
    if (connectLocked() != PA_OK)
        return std::nullopt;
    // Streams carry their client's properties; the newest of ours is the take in progress.
    struct Newest {
        quint32 stream = PA_INVALID_INDEX;
        quint32 source = PA_INVALID_INDEX;
    };
    Request<Newest> streams;
    auto onStream = [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
        auto *req = static_cast<Request<Newest> *>(userdata);
        if (eol != 0) {
            req->failed = eol < 0;
            req->done = true;
            return;
        }
        // The stream's process id property is compared as a decimal string with this process's own
        // pid; streams of other processes are skipped.
        const char *pid = info ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (!pid || QByteArray(pid) != QByteArray::number(qint64(::getpid())))
            return;
        // The highest index wins: among our streams 12 and 15, stream 15 and its source are kept.
        if (req->result.stream == PA_INVALID_INDEX || info->index > req->result.stream)
            req->result = {info->index, info->source};
    };
    pa_operation *operation = pa_context_get_source_output_info_list(m_connection->context, onStream, &streams);
    // No stream of ours means there is no take in progress, and so no answer.
    if (!operation || !awaitOperation(operation, streams.done) || streams.failed
        || streams.result.stream == PA_INVALID_INDEX)
        return std::nullopt;

    Request<AudioInputDevice> source;
    auto onSource = [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
        auto *req = static_cast<Request<AudioInputDevice> *>(userdata);
        if (eol != 0) {
            // An earlier failure is not overwritten by a clean end of list.
            req->failed = req->failed || eol < 0;
            req->done = true;
            return;
        }
        // The description falls back to the source name when the server gives none.
        if (info && info->name)
            req->result = {QString::fromUtf8(info->name),
                           QString::fromUtf8(info->description ? info->description : info->name)};
    };
    operation = pa_context_get_source_info_by_index(m_connection->context, streams.result.source, onSource, &source);
    // An empty id means no source entry arrived for that index.
    if (!operation || !awaitOperation(operation, source.done) || source.failed || source.result.id.isEmpty())
        return std::nullopt;
    return source.result;
}

std::unique_ptr<SystemDefaultInput> SystemBackends::systemDefaultInput()
{
    // The input backend handed out on this platform.
    return std::make_unique<PulseSystemDefaultInput>();
}

} // namespace quillora
