// Preloaded into pulse_exit_probe: every io event of a threaded loop takes 3 ms to be
// destroyed on the loop's own thread, which widens that thread's cleanup so that a teardown
// made without the loop's lock meets it in most runs instead of a few.
#include <dlfcn.h>
#include <pthread.h>
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

static pthread_t mainThread;
static pa_io_event *(*realIoNew)(pa_mainloop_api *, int, pa_io_event_flags_t, pa_io_event_cb_t, void *);
static void (*realIoSetDestroy)(pa_io_event *, pa_io_event_destroy_cb_t);

__attribute__((constructor)) static void rememberMainThread() { mainThread = pthread_self(); }

static void slowDestroy(pa_mainloop_api *, pa_io_event *, void *)
{
    if (!pthread_equal(pthread_self(), mainThread))
        usleep(3000);
}

static pa_io_event *slowIoNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void *userdata)
{
    pa_io_event *const event = realIoNew(api, fd, events, cb, userdata);
    realIoSetDestroy(event, slowDestroy);
    return event;
}

extern "C" pa_mainloop_api *pa_threaded_mainloop_get_api(pa_threaded_mainloop *m)
{
    static auto *const real = reinterpret_cast<decltype(&pa_threaded_mainloop_get_api)>(
        dlsym(RTLD_NEXT, "pa_threaded_mainloop_get_api"));
    pa_mainloop_api *const api = real(m);
    if (api->io_new != slowIoNew) {
        realIoNew = api->io_new;
        realIoSetDestroy = api->io_set_destroy;
        api->io_new = slowIoNew;
    }
    return api;
}
