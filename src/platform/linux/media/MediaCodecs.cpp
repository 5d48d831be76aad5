#include "platform/linux/media/MediaCodecs.h"
#include "platform/SystemBackends.h"

#include "foundation/QuilloraError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>

#include <dlfcn.h>

// Defined by the codecs themselves: present when they are linked into this program.
extern "C" const quillora::MediaCodecs *quillora_media_codecs_1() __attribute__((weak));

namespace quillora {

namespace {

constexpr const char *EntryPoint = "quillora_media_codecs_1";

std::atomic<bool> loadEnded{false};

struct Loaded {
    const MediaCodecs *codecs = nullptr;
    QString error;
};

Loaded loadModule(const QString &path)
{
    // RTLD_NOW: a module that does not match this program fails here, not at the first take.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, QString::fromLocal8Bit(dlerror())};
    using Entry = const MediaCodecs *(*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, EntryPoint));
    if (!entry) {
        const QString error = QString::fromLocal8Bit(dlerror());
        dlclose(handle);
        return {nullptr, error};
    }
    // The module stays loaded for the life of the process: its code runs on other threads.
    return {entry(), {}};
}

Loaded loadBesideProgram()
{
    if (quillora_media_codecs_1)
        return {quillora_media_codecs_1(), {}};
    const QDir programDirectory = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // In the build tree the module lies beside the program; installed, in the library folder.
    const QString candidates[] = {programDirectory.filePath(QStringLiteral(QUILLORA_MEDIA_MODULE_NAME)),
                                  programDirectory.filePath(QStringLiteral(QUILLORA_MEDIA_MODULE_FROM_BINDIR))};
    QStringList errors;
    for (const QString &candidate : candidates) {
        if (!QFileInfo::exists(candidate)) {
            errors << candidate + QStringLiteral(": not found");
            continue;
        }
        Loaded loaded = loadModule(QDir::cleanPath(candidate));
        if (loaded.codecs)
            return loaded;
        errors << loaded.error;
    }
    return {nullptr, errors.join(QStringLiteral("; "))};
}

const MediaCodecs &codecsOf(const Loaded &loaded)
{
    if (!loaded.codecs)
        throw QuilloraError(QStringLiteral("The media codecs cannot be loaded: ") + loaded.error);
    return *loaded.codecs;
}

class CodecsMediaDurationReader final : public MediaDurationReader {
public:
    double duration(const QString &filePath, const CancelCheck &isCancelled) const override
    {
        return MediaCodecs::get().mediaDuration(filePath, isCancelled);
    }
};

} // namespace

const MediaCodecs &MediaCodecs::get()
{
    static const Loaded loaded = loadBesideProgram();
    loadEnded = true;
    return codecsOf(loaded);
}

bool MediaCodecs::isLoaded()
{
    return quillora_media_codecs_1 || loadEnded;
}

void MediaCodecs::loadInBackground(std::function<void()> then)
{
    QThreadPool::globalInstance()->start([then = std::move(then)]() mutable {
        try {
            get();
        } catch (const QuilloraError &) {
            // The caller's own get() reports it.
        }
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, std::move(then), Qt::QueuedConnection);
    });
}

const MediaCodecs &MediaCodecs::load(const QString &path)
{
    return codecsOf(loadModule(path));
}

std::unique_ptr<MediaDurationReader> SystemBackends::mediaDurationReader()
{
    return std::make_unique<CodecsMediaDurationReader>();
}

} // namespace quillora
