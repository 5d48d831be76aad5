// Qt Multimedia 6.4's PulseAudio engine, destroyed at exit, disconnects and releases its
// context without taking its threaded loop's lock while the loop's thread still runs; both
// threads then change the loop's io-event bookkeeping and libpulse aborts the program
// ("Assertion 'm->io_events_please_scan == 0' failed"). The program exports these libpulse
// entry points so that Qt's calls land here: a context of a threaded loop is disconnected
// and released under that loop's lock when the caller is outside the loop's thread. The
// lock is recursive, so a caller that already holds it is unaffected. Everything else
// passes straight to libpulse.
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <mutex>
#include <unordered_map>

namespace {

// Which threaded loop an api table or a context belongs to. Never destroyed: calls arrive
// from static destructors at exit, in an order we do not control.
struct LoopOwners
{
    std::mutex mutex;
    std::unordered_map<const void *, pa_threaded_mainloop *> loopOf;
};

LoopOwners &owners()
{
    static auto *const table = new LoopOwners;
    return *table;
}

void remember(const void *key, pa_threaded_mainloop *loop)
{
    auto &table = owners();
    const std::lock_guard lock(table.mutex);
    // A freed object's address may come back for a new one: the newest owner wins.
    table.loopOf.insert_or_assign(key, loop);
}

void forget(const void *key)
{
    auto &table = owners();
    const std::lock_guard lock(table.mutex);
    table.loopOf.erase(key);
}

pa_threaded_mainloop *loopOf(const void *key)
{
    auto &table = owners();
    const std::lock_guard lock(table.mutex);
    const auto it = table.loopOf.find(key);
    return it == table.loopOf.end() ? nullptr : it->second;
}

void forgetLoop(pa_threaded_mainloop *loop)
{
    auto &table = owners();
    const std::lock_guard lock(table.mutex);
    std::erase_if(table.loopOf, [loop](const auto &entry) { return entry.second == loop; });
}

// A context belongs to the threaded loop whose api table it was made on, if any.
void rememberContext(const pa_context *context, const pa_mainloop_api *api)
{
    if (!context)
        return;
    if (pa_threaded_mainloop *const loop = loopOf(api))
        remember(context, loop);
    else
        forget(context);
}

template<typename Function>
Function *next(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

// Runs `call` under the context's threaded loop lock when this thread is not the loop's own.
template<typename Call>
void underLoopLock(pa_context *context, Call call)
{
    pa_threaded_mainloop *const loop = loopOf(context);
    if (!loop || pa_threaded_mainloop_in_thread(loop)) {
        call();
        return;
    }
    pa_threaded_mainloop_lock(loop);
    call();
    pa_threaded_mainloop_unlock(loop);
}

} // namespace

extern "C" {

pa_mainloop_api *pa_threaded_mainloop_get_api(pa_threaded_mainloop *m)
{
    static auto *const real = next<decltype(pa_threaded_mainloop_get_api)>("pa_threaded_mainloop_get_api");
    pa_mainloop_api *const api = real(m);
    if (api)
        remember(api, m);
    return api;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop *m)
{
    static auto *const real = next<decltype(pa_threaded_mainloop_free)>("pa_threaded_mainloop_free");
    forgetLoop(m);
    real(m);
}

pa_context *pa_context_new(pa_mainloop_api *mainloop, const char *name)
{
    static auto *const real = next<decltype(pa_context_new)>("pa_context_new");
    pa_context *const context = real(mainloop, name);
    rememberContext(context, mainloop);
    return context;
}

pa_context *pa_context_new_with_proplist(pa_mainloop_api *mainloop, const char *name, const pa_proplist *proplist)
{
    static auto *const real = next<decltype(pa_context_new_with_proplist)>("pa_context_new_with_proplist");
    pa_context *const context = real(mainloop, name, proplist);
    rememberContext(context, mainloop);
    return context;
}

void pa_context_disconnect(pa_context *c)
{
    static auto *const real = next<decltype(pa_context_disconnect)>("pa_context_disconnect");
    underLoopLock(c, [c] { real(c); });
}

void pa_context_unref(pa_context *c)
{
    static auto *const real = next<decltype(pa_context_unref)>("pa_context_unref");
    underLoopLock(c, [c] { real(c); });
}

} // extern "C"
