/*
 * Runs a Wayland client connection on a thread of its own and serves through it the clipboard and
 * primary selection by data control (the ext or the wlr protocol, ext first) and paste keys by a
 * virtual keyboard. Each public WaylandSeat call queues a lambda to the Worker on that thread,
 * where every protocol object lives. Results come back through futures (set-up, reads) or through
 * state shared under the worker's mutex or in atomics (capabilities, offered ids, the fetch flag).
 * Set-up is two chained round trips, and capabilities read as empty until it ends; losing the
 * compositor clears the device and keyboard, after which calls do nothing or answer empty.
 */
#include "platform/linux/wayland/WaylandSeat.h"

#include "platform/linux/keys/PasteChordKeys.h"
#include "platform/linux/session/DesktopFacts.h"

#include "ext-data-control-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QMutexLocker>
#include <QObject>
#include <QProcessEnvironment>
#include <QPromise>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace quillora {

namespace {

// Both data-control protocols carry the same requests and events in the same order; one
// code path drives either through its own interface descriptions.
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY == EXT_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY == EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_OFFER == EXT_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY == EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE == EXT_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_DESTROY == EXT_DATA_CONTROL_OFFER_V1_DESTROY);
// Matching listener sizes let one wlr listener table be registered on an ext proxy, as offer(),
// bindGlobals() and introduce() do.
static_assert(sizeof(zwlr_data_control_device_v1_listener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(zwlr_data_control_source_v1_listener) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(zwlr_data_control_offer_v1_listener) == sizeof(ext_data_control_offer_v1_listener));

// One data-control protocol as bound: its global's name, the interfaces its requests are
// marshalled with, and the versions this code uses.
struct DataControlProtocol {
    const char *global;
    const wl_interface *manager;
    const wl_interface *source;
    const wl_interface *device;
    uint32_t version;        // the highest this code speaks
    uint32_t primarySince;   // the version that has the primary selection
};

// The standard one first.
const DataControlProtocol DataControlProtocols[] = {
    {"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface, &ext_data_control_source_v1_interface,
     &ext_data_control_device_v1_interface, 1, 1},
    {"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
     &zwlr_data_control_source_v1_interface, &zwlr_data_control_device_v1_interface, 2, 2},
};

// Data-control objects are held as plain wl_proxy pointers, since the two protocols' typed
// pointers differ.
wl_proxy *proxy(void *object)
{
    return static_cast<wl_proxy *>(object);
}

uint32_t versionOf(wl_proxy *object)
{
    return wl_proxy_get_version(object);
}

// The destroy flag both sends the destructor request and frees the proxy; the wlr opcode serves
// ext too, as the static_asserts show.
void destroyProxy(wl_proxy *object, uint32_t destructorOpcode)
{
    wl_proxy_marshal_flags(object, destructorOpcode, nullptr, versionOf(object), WL_MARSHAL_FLAG_DESTROY);
}

// Key-event timestamps: steady-clock milliseconds cut to 32 bits, so they wrap every 2^32 ms,
// about 49.7 days.
uint32_t nowMilliseconds()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// What a read of one type has gathered so far.
struct TypeRead {
    QString type;
    QByteArray data;
    // The pipe's read end while open; -1 once closed, which readSome() takes as that type being
    // done.
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    // True only when the sender closed its end (end of file); a cut-off or failed read stays
    // false.
    bool complete = false;
};

// One read of a selection: a pipe per offered type, all under one deadline, ending in a single
// promise result.
struct ReadJob {
    std::shared_ptr<QPromise<QList<Pasteboard::TypedData>>> promise;
    std::vector<TypeRead> types;
    QTimer deadline;
    bool finished = false;
};

// Beyond this a type is left out of a saved clipboard rather than held in memory.
constexpr qsizetype ReadSizeLimit = 64 * 1024 * 1024;
// A client that stops reading what it asked for does not hold a pipe open for ever.
constexpr auto WriteLimit = std::chrono::seconds(10);
// A new virtual keyboard becomes the seat's keyboard with its first event; clients bind
// their keyboard objects in response, and keys sent before that are lost.
constexpr auto KeyboardSettle = std::chrono::milliseconds(100);
// A local compositor answers in milliseconds; one that has not after this is taken as gone.
constexpr auto SetUpLimit = std::chrono::seconds(2);

} // namespace

// Lives on the seat thread from start() on; other threads touch only the data members under
// `mutex` and the atomics.
class WaylandSeat::Worker final : public QObject {
public:
    // Shared with the calling threads.
    mutable QMutex mutex;
    // Set once, by finishSetUp(); WaylandSeat::capabilities() answers empty until then.
    bool setUp = false;
    QPromise<Capabilities> setUpPromise;
    Capabilities capabilities;
    // Ids of offers still holding their selection: added by WaylandSeat::offer(), removed when the
    // source is cancelled, cannot be made, or the connection is lost.
    QSet<quint64> offeredIds;
    // Set by any send request for this process's content, reset by armFetchWatch().
    std::atomic<bool> fetched{false};
    // Incremented before use, so the first offer gets 1 and 0 stays free to mean nothing was
    // offered.
    std::atomic<quint64> lastId{0};

    // WaylandSeat's destructor deletes the worker on the seat thread, so the notifiers and proxies
    // end on the thread that made them.
    ~Worker() override { shutDown(); }

    void start(const QString &displayName)
    {
        // A client that closes its end before we wrote everything must not end the process.
        sigset_t pipeSignal;
        // pthread_sigmask blocks SIGPIPE for this thread only; a write to a closed pipe then fails
        // with EPIPE, which writeSome() takes as the write's end.
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        // An empty name passes null, which libwayland takes as the session's default socket.
        m_display = wl_display_connect(displayName.isEmpty() ? nullptr : displayName.toLocal8Bit().constData());
        // Without a connection set-up ends at once, with capabilities all empty.
        if (!m_display) {
            finishSetUp();
            return;
        }
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener registryListener = {
            [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
                // Each global is kept by interface name for bindGlobals(); removals are ignored.
                static_cast<Worker *>(data)->m_globals.insert({QByteArray(interface), {name, version}});
            },
            [](void *, wl_registry *, uint32_t) {},
        };
        wl_registry_add_listener(m_registry, &registryListener, this);
        // The answers come through the event loop, never a blocking round trip: a compositor
        // that accepts the connection and then says nothing must not hold this thread, whose
        // every later call would wait behind it.
        m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { dispatch(); });
        // After SetUpLimit (2 s) without set-up the connection counts as lost; lost() ends set-up
        // too, so waiting futures resolve with empty capabilities.
        QTimer::singleShot(SetUpLimit, this, [this] {
            if (!isSetUp())
                lost();
        });
        // By the answer to this first round trip the registry has announced every global.
        afterRoundTrip([this] {
            bindGlobals();
            // The device's first selection events.
            afterRoundTrip([this] {
                {
                    QMutexLocker lock(&mutex);
                    // Set only after the second round trip, so a connection that fails earlier
                    // never reports itself connected.
                    capabilities.connected = true;
                }
                if (m_keyboard) {
                    // Makes it the seat's keyboard now, not at the first paste key.
                    zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
                    flush();
                    // Set-up is reported KeyboardSettle (100 ms) later, so a paste key sent right
                    // after reaches clients that have bound their keyboards again.
                    QTimer::singleShot(KeyboardSettle, this, [this] { finishSetUp(); });
                } else {
                    finishSetUp();
                }
            });
        });
    }

    // Runs `then` once the compositor has handled every request made so far.
    void afterRoundTrip(std::function<void()> then)
    {
        // One round trip is pending at a time: a new one drops the earlier callback and replaces
        // its continuation.
        if (m_sync)
            wl_callback_destroy(m_sync);
        m_afterSync = std::move(then);
        m_sync = wl_display_sync(m_display);
        static const wl_callback_listener syncListener = {
            [](void *data, wl_callback *, uint32_t) {
                auto *worker = static_cast<Worker *>(data);
                wl_callback_destroy(worker->m_sync);
                worker->m_sync = nullptr;
                // The continuation is taken out before it runs, so one that chains another round
                // trip, as start() does, sets a new one that is not wiped afterwards; m_sync is
                // already null, so nothing is destroyed twice.
                if (const std::function<void()> then = std::exchange(worker->m_afterSync, nullptr))
                    then();
            },
        };
        wl_callback_add_listener(m_sync, &syncListener, this);
        flush();
    }

    bool isSetUp() const
    {
        QMutexLocker lock(&mutex);
        return setUp;
    }

    // Pending reads are finished first, so their futures get a result, and write pipes closed;
    // then protocol objects go, those made from others (sources, offers, keyboard, device) before
    // the managers, seat and registry.
    void shutDown()
    {
        for (auto &[job, _] : m_reads)
            finishRead(job);
        m_reads.clear();
        for (auto &[fd, write] : m_writes) {
            delete write.notifier;
            ::close(fd);
        }
        m_writes.clear();
        // Without a connection there are no proxies to free.
        if (!m_display)
            return;
        delete m_notifier;
        m_notifier = nullptr;
        if (m_sync)
            wl_callback_destroy(m_sync);
        m_sync = nullptr;
        m_afterSync = nullptr;
        // Current offers stay in m_offers, since setCurrent() erases only the ones replaced, so
        // this loop frees them too.
        for (auto &[source, _] : m_sources)
            destroyProxy(source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
        m_sources.clear();
        for (auto &[offer, _] : m_offers)
            destroyProxy(offer, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
        m_offers.clear();
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_device)
            destroyProxy(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
        // Disconnecting frees none of the proxies: each is destroyed here.
        if (m_manager)
            destroyProxy(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
        if (m_keyboardManager)
            zwp_virtual_keyboard_manager_v1_destroy(m_keyboardManager);
        if (m_seat)
            wl_seat_destroy(m_seat); // bound at version 1, which has no release request
        if (m_registry)
            wl_registry_destroy(m_registry);
        // The destructor requests go out before the disconnect.
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
        m_display = nullptr;
    }

    // Reads every type of the current offer, each into its own pipe, at once; the promise is
    // fulfilled when every pipe has ended or at the ReadLimit deadline, whichever comes first.
    void read(Selection selection, std::shared_ptr<QPromise<QList<Pasteboard::TypedData>>> promise)
    {
        wl_proxy *offer = m_current[int(selection)];
        const auto found = m_offers.find(offer);
        // No device, no current offer, or an untracked one: answered at once with an empty list,
        // as for an empty selection.
        if (!m_device || !offer || found == m_offers.end()) {
            // An empty selection: read, with nothing in it.
            promise->addResult(QList<Pasteboard::TypedData>{});
            promise->finish();
            return;
        }
        auto job = std::make_shared<ReadJob>();
        job->promise = std::move(promise);
        for (const QString &type : found->second) {
            int fds[2];
            // A type whose pipe cannot be made is left out of the read.
            if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                continue;
            // The receive request takes the write end; closing this process's copy right after
            // means the read end reaches end of file once the sender closes its own.
            wl_proxy_marshal_flags(offer, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, versionOf(offer), 0,
                                   type.toUtf8().constData(), fds[1]);
            ::close(fds[1]);
            job->types.push_back({type, {}, fds[0]});
        }
        flush();
        m_reads.insert({job.get(), job});
        // Notifiers take pointers into job->types only after the vector is complete, so no later
        // push_back moves the entries they point to.
        for (TypeRead &typeRead : job->types) {
            typeRead.notifier = new QSocketNotifier(typeRead.fd, QSocketNotifier::Read, this);
            ReadJob *raw = job.get();
            TypeRead *entry = &typeRead;
            connect(typeRead.notifier, &QSocketNotifier::activated, this, [this, raw, entry] { readSome(raw, entry); });
        }
        // The deadline belongs to the job and is destroyed with it, so a read that ended early
        // cannot fire it later.
        job->deadline.setSingleShot(true);
        connect(&job->deadline, &QTimer::timeout, this, [this, raw = job.get()] { endRead(raw); });
        job->deadline.start(ReadLimit);
        // With no pipes at all the read ends at once with an empty result.
        if (job->types.empty())
            endRead(job.get());
    }

    // Puts `representations` up through a new data source; the source keeps its content in
    // m_sources under `id` until cancelled and answers every send from it.
    void offer(Selection selection, const QList<Pasteboard::TypedData> &representations, quint64 id)
    {
        const bool primary = selection == Selection::Primary;
        // The caller checked capabilities on its own thread, but the device may have ended or been
        // lost since; the id is then forgotten, so isOffered(id) turns false.
        if (!m_device || (primary && versionOf(m_device) < m_protocol->primarySince)) {
            forget(id);
            return;
        }
        wl_proxy *source = wl_proxy_marshal_flags(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                                  m_protocol->source, versionOf(m_manager), 0, nullptr);
        static const zwlr_data_control_source_v1_listener sourceListener = {
            [](void *data, zwlr_data_control_source_v1 *source, const char *type, int32_t fd) {
                static_cast<Worker *>(data)->send(proxy(source), QString::fromUtf8(type), fd);
            },
            [](void *data, zwlr_data_control_source_v1 *source) {
                static_cast<Worker *>(data)->cancelled(proxy(source));
            },
        };
        // The wlr listener table serves an ext source too, as both list the same events in the
        // same order.
        wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_source_v1_listener *>(&sourceListener)), this);
        for (const Pasteboard::TypedData &representation : representations)
            wl_proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, versionOf(source), 0,
                                   representation.type.toUtf8().constData());
        // Taking the selection leads the compositor to cancel the source held before, whose id
        // cancelled() then forgets.
        setSelection(selection, source);
        m_sources.insert({source, {id, representations}});
        flush();
    }

    void clear(Selection selection)
    {
        // Same check as offer(): the primary selection needs a device version that has it.
        if (!m_device || (selection == Selection::Primary && versionOf(m_device) < m_protocol->primarySince))
            return;
        setSelection(selection, nullptr);
        flush();
    }

    // Presses or releases one paste chord; without a keyboard, as after a loss, nothing is sent.
    void sendChord(PasteChord chord, bool down)
    {
        if (!m_keyboard)
            return;
        const PasteChordKeys keys = pasteChordKeys(chord);
        const QList<quint32> &modifiers = keys.modifiers;
        const uint32_t key = keys.key;
        // The mask follows the chord's modifiers: Shift gives m_shiftMask and any other modifier
        // m_controlMask, so a chord of Control and Shift sends m_shiftMask | m_controlMask.
        uint32_t mask = 0;
        for (quint32 modifier : modifiers)
            mask |= modifier == KEY_LEFTSHIFT ? m_shiftMask : m_controlMask;
        // A virtual keyboard's key events do not change its modifier state: that is sent
        // on its own.
        if (down) {
            // Down: each modifier key, then the modifier state, then the main key, so the client
            // sees the modifiers held when the key arrives.
            for (uint32_t modifier : modifiers)
                zwp_virtual_keyboard_v1_key(m_keyboard, nowMilliseconds(), modifier, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, mask, 0, 0, 0);
            zwp_virtual_keyboard_v1_key(m_keyboard, nowMilliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        } else {
            // Up mirrors down: the main key, the modifiers in reverse order, then the modifier
            // state cleared.
            zwp_virtual_keyboard_v1_key(m_keyboard, nowMilliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
            for (qsizetype i = modifiers.size() - 1; i >= 0; --i)
                zwp_virtual_keyboard_v1_key(m_keyboard, nowMilliseconds(), modifiers.at(i),
                                            WL_KEYBOARD_KEY_STATE_RELEASED);
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
        }
        flush();
    }

private:
    struct Global {
        uint32_t name;
        uint32_t version;
    };
    // The content behind one of this process's sources: its id for offeredIds and the data each
    // send writes.
    struct OwnSource {
        quint64 id;
        QList<Pasteboard::TypedData> representations;
    };
    // One write of content into a receiving client's pipe; the deadline is a child of the notifier
    // and goes with it.
    struct Write {
        QByteArray data;
        qsizetype written = 0;
        QSocketNotifier *notifier = nullptr;
        QTimer *deadline = nullptr;
    };

    // Binds the seat, the first data-control manager found with its device, and a virtual
    // keyboard, recording in capabilities which of them worked.
    void bindGlobals()
    {
        // Binds at the lower of the announced version and the highest this code speaks: zwlr
        // announced at 3 is bound at 2.
        const auto bind = [this](const char *interface, const wl_interface *description, uint32_t highest) -> void * {
            const auto found = m_globals.find(QByteArray(interface));
            if (found == m_globals.end())
                return nullptr;
            return wl_registry_bind(m_registry, found->second.name, description,
                                    std::min(found->second.version, highest));
        };
        m_seat = static_cast<wl_seat *>(bind("wl_seat", &wl_seat_interface, 1));
        // Without a seat there is neither device nor keyboard, and capabilities stay empty.
        if (!m_seat)
            return;
        // DataControlProtocols lists ext first, so a compositor that has both is used through ext.
        for (const DataControlProtocol &protocol : DataControlProtocols) {
            if (void *manager = bind(protocol.global, protocol.manager, protocol.version)) {
                m_protocol = &protocol;
                m_manager = proxy(manager);
                break;
            }
        }
        if (m_manager) {
            m_device = wl_proxy_marshal_flags(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                                              m_protocol->device, versionOf(m_manager), 0, nullptr, m_seat);
            // In protocol order: data_offer introduces an offer, selection and primary_selection
            // make one current, finished ends the device.
            static const zwlr_data_control_device_v1_listener deviceListener = {
                [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                    static_cast<Worker *>(data)->introduce(proxy(offer));
                },
                [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                    static_cast<Worker *>(data)->setCurrent(Selection::Clipboard, proxy(offer));
                },
                [](void *data, zwlr_data_control_device_v1 *) { static_cast<Worker *>(data)->deviceFinished(); },
                [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
                    static_cast<Worker *>(data)->setCurrent(Selection::Primary, proxy(offer));
                },
            };
            wl_proxy_add_listener(m_device, reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_device_v1_listener *>(&deviceListener)), this);
            QMutexLocker lock(&mutex);
            capabilities.dataControl = QString::fromLatin1(m_protocol->global);
            // zwlr bound at version 1 gives the clipboard but no primary selection, since its
            // primarySince is 2.
            capabilities.primarySelection = versionOf(m_device) >= m_protocol->primarySince;
        }
        if (auto *manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                bind("zwp_virtual_keyboard_manager_v1", &zwp_virtual_keyboard_manager_v1_interface, 1))) {
            m_keyboardManager = manager;
            m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, m_seat);
            // A keyboard without a keymap is dropped, so no virtual keyboard is reported; the
            // manager stays bound until shutDown().
            if (!uploadKeymap()) {
                zwp_virtual_keyboard_v1_destroy(m_keyboard);
                m_keyboard = nullptr;
            }
            QMutexLocker lock(&mutex);
            capabilities.virtualKeyboard = m_keyboard != nullptr;
        }
    }

    // The US PC keymap from the system's keyboard configuration.
    bool uploadKeymap()
    {
        // Compiles a fixed US keymap (rules evdev, model pc105) for the keyboard, so the key codes
        // sendChord() sends are read by it whatever the desktop's layout, and hands it over
        // through a memfd.
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context)
            return false;
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        bool uploaded = false;
        if (keymap) {
            // The masks are bits at the keymap's own indices for Shift and Control, as sendChord()
            // uses them.
            m_shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
            m_controlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
            if (char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
                // The size counts the terminating null byte.
                const size_t size = std::strlen(text) + 1;
                const int fd = memfd_create("quillora-keymap", MFD_CLOEXEC);
                if (fd >= 0) {
                    if (::write(fd, text, size) == ssize_t(size)) {
                        // Only a complete write is sent; the descriptor is closed here after the
                        // request either way.
                        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
                        uploaded = true;
                    }
                    ::close(fd);
                }
                std::free(text);
            }
            xkb_keymap_unref(keymap);
        }
        xkb_context_unref(context);
        return uploaded;
    }

    // Reports set-up once: later calls, such as lost() after set-up, leave the promise as it is.
    void finishSetUp()
    {
        Capabilities offered;
        {
            QMutexLocker lock(&mutex);
            if (setUp)
                return;
            setUp = true;
            offered = capabilities;
        }
        // The capabilities are a copy taken under the mutex; the promise is fulfilled outside it.
        setUpPromise.addResult(offered);
        setUpPromise.finish();
    }

    void dispatch()
    {
        // Reads and handles the compositor's events; the flush after sends any requests the
        // handlers made, and a failure means the connection is gone.
        if (wl_display_dispatch(m_display) < 0)
            lost();
        else
            flush();
    }

    void flush()
    {
        // EAGAIN only means the socket is full; the rest goes with a later flush.
        if (m_display && wl_display_flush(m_display) < 0 && errno != EAGAIN)
            lost();
    }

    // The compositor went away, ended the connection or never answered: nothing more can be
    // put or typed.
    void lost()
    {
        // No more dispatching on a connection in error.
        if (m_notifier)
            m_notifier->setEnabled(false);
        // On a connection in error these only free our side.
        if (m_device)
            destroyProxy(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
        // A null device and keyboard make later reads, offers, clears and chords do nothing.
        m_device = nullptr;
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_keyboard = nullptr;
        // A round trip still pending can no longer continue set-up, which is ended directly below.
        m_afterSync = nullptr;
        {
            QMutexLocker lock(&mutex);
            // Capabilities become empty and isOffered() false for every id.
            capabilities = Capabilities{};
            offeredIds.clear();
        }
        // Resolves a set-up still pending, with the empty capabilities.
        finishSetUp();
    }

    void forget(quint64 id)
    {
        QMutexLocker lock(&mutex);
        offeredIds.remove(id);
    }

    // A null source clears the selection, as clear() uses it.
    void setSelection(Selection selection, wl_proxy *source)
    {
        const uint32_t opcode = selection == Selection::Primary ? ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION
                                                                 : ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION;
        wl_proxy_marshal_flags(m_device, opcode, nullptr, versionOf(m_device), 0, source);
    }

    // A new offer starts with no types; its offer events add them before a selection event can
    // make it current.
    void introduce(wl_proxy *offer)
    {
        m_offers.insert({offer, {}});
        static const zwlr_data_control_offer_v1_listener offerListener = {
            [](void *data, zwlr_data_control_offer_v1 *offer, const char *type) {
                auto *worker = static_cast<Worker *>(data);
                const auto found = worker->m_offers.find(proxy(offer));
                if (found != worker->m_offers.end())
                    found->second.append(QString::fromUtf8(type));
            },
        };
        wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<zwlr_data_control_offer_v1_listener *>(&offerListener)), this);
    }

    void setCurrent(Selection selection, wl_proxy *offer)
    {
        wl_proxy *&current = m_current[int(selection)];
        // The old current offer is freed unless the same one comes again; a null offer means the
        // selection is now empty.
        if (current && current != offer) {
            m_offers.erase(current);
            destroyProxy(current, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
        }
        current = offer;
    }

    // With the device ended, data control is reported gone, so callers that choose the way at each
    // call turn away from it.
    void deviceFinished()
    {
        destroyProxy(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
        m_device = nullptr;
        QMutexLocker lock(&mutex);
        capabilities.dataControl.clear();
        capabilities.primarySelection = false;
    }

    // Answers one send request: the representation of the asked type goes into the client's pipe
    // without blocking, in pieces as the client reads.
    void send(wl_proxy *source, const QString &type, int fd)
    {
        // Set for any request, even for a type not held, since it shows a client fetched this
        // content.
        fetched = true;
        const auto found = m_sources.find(source);
        QByteArray data;
        bool known = false;
        if (found != m_sources.end()) {
            for (const Pasteboard::TypedData &representation : found->second.representations) {
                if (representation.type == type) {
                    data = representation.data;
                    known = true;
                    break;
                }
            }
        }
        // An unknown source or type gets an empty answer: the pipe is closed at once.
        if (!known) {
            ::close(fd);
            return;
        }
        // Non-blocking, so a client that reads slowly never stalls the seat thread.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        Write &write = m_writes[fd];
        write.data = std::move(data);
        // Content that fits the pipe at once needs no notifier or deadline.
        if (writeSome(fd))
            return;
        write.notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(write.notifier, &QSocketNotifier::activated, this, [this, fd] { writeSome(fd); });
        // WriteLimit (10 s) caps how long a client may hold the write open.
        write.deadline = new QTimer(write.notifier);
        write.deadline->setSingleShot(true);
        connect(write.deadline, &QTimer::timeout, this, [this, fd] { endWrite(fd); });
        write.deadline->start(WriteLimit);
    }

    // True once the write has ended (done or failed).
    bool writeSome(int fd)
    {
        // Writes until done or the pipe is full; a zero write or any error but EINTR and EAGAIN,
        // such as EPIPE from a closed reader, ends the write.
        Write &write = m_writes[fd];
        while (write.written < write.data.size()) {
            const ssize_t n = ::write(fd, write.data.constData() + write.written, size_t(write.data.size() - write.written));
            if (n > 0) {
                write.written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            break;
        }
        endWrite(fd);
        return true;
    }

    // Ends a write once: the deadline and the last write may both reach here for the same
    // descriptor.
    void endWrite(int fd)
    {
        const auto found = m_writes.find(fd);
        if (found == m_writes.end())
            return;
        // deleteLater, since this can run inside that notifier's own activated signal or its child
        // deadline's timeout.
        if (found->second.notifier)
            found->second.notifier->deleteLater();
        m_writes.erase(found);
        ::close(fd);
    }

    // The compositor cancelled the source, as when another client took the selection: the id is
    // forgotten and the content dropped.
    void cancelled(wl_proxy *source)
    {
        const auto found = m_sources.find(source);
        if (found != m_sources.end()) {
            forget(found->second.id);
            m_sources.erase(found);
        }
        destroyProxy(source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
    }

    // Drains the pipe until EAGAIN; the job ends once every one of its types has closed.
    void readSome(ReadJob *job, TypeRead *typeRead)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(typeRead->fd, buffer, sizeof buffer);
            if (n > 0) {
                typeRead->data.append(buffer, n);
                // Past ReadSizeLimit (64 MiB, 67,108,864 bytes) the type is closed as incomplete,
                // so finishRead() drops it.
                if (typeRead->data.size() > ReadSizeLimit) {
                    closeRead(*typeRead, false);
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            // End of file (n == 0) completes the type; a read error leaves it incomplete.
            closeRead(*typeRead, n == 0);
            break;
        }
        for (const TypeRead &other : job->types) {
            if (other.fd >= 0)
                return;
        }
        endRead(job);
    }

    // Touches only the entry, so finishRead() can use it, during shutdown as well.
    static void closeRead(TypeRead &typeRead, bool complete)
    {
        delete typeRead.notifier;
        typeRead.notifier = nullptr;
        ::close(typeRead.fd);
        typeRead.fd = -1;
        typeRead.complete = complete;
    }

    // Ignores a job already ended, as when the deadline fires after the last pipe closed.
    void endRead(ReadJob *job)
    {
        const auto found = m_reads.find(job);
        if (found == m_reads.end())
            return;
        // The copy keeps the job alive through finishRead(), since erasing the map entry would
        // free it.
        const std::shared_ptr<ReadJob> keep = found->second;
        m_reads.erase(found);
        finishRead(job);
    }

    // Pipes still open are cut short; only complete, non-empty types reach the result, so a
    // timed-out read may return fewer types or none.
    static void finishRead(ReadJob *job)
    {
        QList<Pasteboard::TypedData> representations;
        for (TypeRead &typeRead : job->types) {
            if (typeRead.fd >= 0)
                closeRead(typeRead, false);
            // A type cut short would come back corrupt: leave it out.
            if (typeRead.complete && !typeRead.data.isEmpty())
                representations.append({typeRead.type, std::move(typeRead.data)});
        }
        job->promise->addResult(representations);
        job->promise->finish();
    }

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_callback *m_sync = nullptr;
    std::function<void()> m_afterSync;
    std::map<QByteArray, Global> m_globals;
    wl_seat *m_seat = nullptr;
    const DataControlProtocol *m_protocol = nullptr;
    wl_proxy *m_manager = nullptr;
    wl_proxy *m_device = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_keyboardManager = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    uint32_t m_shiftMask = 0;
    uint32_t m_controlMask = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::map<wl_proxy *, QStringList> m_offers; // each live offer with its types
    // The current offer of each selection, indexed by Selection; null while it is empty.
    wl_proxy *m_current[2] = {nullptr, nullptr};
    std::map<wl_proxy *, OwnSource> m_sources;
    // Owns each running read; the key is the raw pointer the notifiers and deadline hold.
    std::map<ReadJob *, std::shared_ptr<ReadJob>> m_reads;
    // Pending writes by their pipe descriptor.
    std::map<int, Write> m_writes;
};

// One seat per process while anyone holds it: the weak pointer lets the seat end with its last
// holder, and the next call makes a new one.
std::shared_ptr<WaylandSeat> WaylandSeat::shared()
{
    static std::weak_ptr<WaylandSeat> instance;
    // Serialises first calls from several threads so that only one seat is made.
    static QMutex guard;
    QMutexLocker lock(&guard);
    if (auto existing = instance.lock())
        return existing;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Null outside a Wayland session, where callers use the X server's selections.
    if (!DesktopFacts::isWaylandSession(environment))
        return nullptr;
    // Empty: libwayland's own default socket of the session.
    auto made = std::make_shared<WaylandSeat>(environment.value(QStringLiteral("WAYLAND_DISPLAY")));
    instance = made;
    return made;
}

WaylandSeat::WaylandSeat(const QString &displayName) : m_worker(new Worker)
{
    // Started before its future is handed out, so the future reads as running until set-up ends.
    m_worker->setUpPromise.start();
    m_setUp = m_worker->setUpPromise.future();
    m_thread.setObjectName(QStringLiteral("Wayland seat"));
    // Moved before the thread starts and start() is queued, so the worker's notifiers and timers
    // are made on the seat thread.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, displayName] { worker->start(displayName); },
                              Qt::QueuedConnection);
}

WaylandSeat::~WaylandSeat()
{
    // The worker's objects belong to its thread: it ends them there.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    // Must run on a thread other than the seat's, since a blocking queued call to its own thread
    // never returns.
    m_thread.quit();
    m_thread.wait();
}

WaylandSeat::Capabilities WaylandSeat::capabilities() const
{
    QMutexLocker lock(&m_worker->mutex);
    // Empty until set-up ends, even while binding has already filled some fields.
    return m_worker->setUp ? m_worker->capabilities : Capabilities{};
}

QFuture<WaylandSeat::Capabilities> WaylandSeat::whenSetUp() const
{
    return m_setUp;
}

QFuture<QList<Pasteboard::TypedData>> WaylandSeat::read(Selection selection)
{
    // Shared, so the promise lives on in the queued lambda and then in the read job, whichever
    // holds it last.
    auto promise = std::make_shared<QPromise<QList<Pasteboard::TypedData>>>();
    QFuture<QList<Pasteboard::TypedData>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, selection, promise] { worker->read(selection, promise); }, Qt::QueuedConnection);
    return future;
}

quint64 WaylandSeat::offer(Selection selection, QList<Pasteboard::TypedData> representations)
{
    const Capabilities offered = capabilities();
    // No data control, or a primary selection the device lacks: 0, which callers take as nothing
    // offered.
    if (offered.dataControl.isEmpty() || (selection == Selection::Primary && !offered.primarySelection))
        return 0;
    // The id is in offeredIds before the worker runs, so isOffered(id) holds from the return on;
    // the first offer returns 1.
    const quint64 id = ++m_worker->lastId;
    {
        QMutexLocker lock(&m_worker->mutex);
        m_worker->offeredIds.insert(id);
    }
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, selection, representations = std::move(representations), id] {
            worker->offer(selection, representations, id);
        },
        Qt::QueuedConnection);
    return id;
}

void WaylandSeat::clear(Selection selection)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, selection] { worker->clear(selection); },
                              Qt::QueuedConnection);
}

// False for 0 and for any id replaced, forgotten or lost with the connection.
bool WaylandSeat::isOffered(quint64 id) const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->offeredIds.contains(id);
}

void WaylandSeat::armFetchWatch()
{
    // Queued behind the requests made so far, so a fetch of content replaced before the
    // arming cannot count.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->fetched = false; }, Qt::QueuedConnection);
    // The direct store makes fetchedSinceArmed() false at once, before the queued reset has run.
    m_worker->fetched = false;
}

// An atomic read, without the mutex.
bool WaylandSeat::fetchedSinceArmed() const
{
    return m_worker->fetched;
}

// Queued calls to the worker run in order, so a down then an up from one thread reach the keyboard
// in that order.
void WaylandSeat::sendChord(PasteChord chord, bool down)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, chord, down] { worker->sendChord(chord, down); },
                              Qt::QueuedConnection);
}

} // namespace quillora
