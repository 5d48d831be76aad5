/*
 * Finds the folder of ggml CPU modules and loads them once per process under a mutex, judging
 * success by whether ggml has a backend registered under the name "CPU". moduleDirectory prefers
 * the folder relative to the running binary and falls back to the build tree. features then reads
 * back, through the registration's proc address, which instruction-set features the loaded code
 * reports as enabled.
 */
#include "platform/linux/whisper/GgmlCpuBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <ggml-backend.h>

namespace quillora {

namespace {

QMutex loadMutex;

bool hasModules(const QString &directory)
{
    return !QDir(directory).entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files).isEmpty();
}

ggml_backend_reg_t cpuRegistration()
{
    return ggml_backend_reg_by_name("CPU");
}

} // namespace

QString GgmlCpuBackend::moduleDirectory()
{
    const QDir programDirectory = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString installed = QDir::cleanPath(programDirectory.filePath(QStringLiteral(QUILLORA_GGML_MODULES_FROM_BINDIR)));
    if (hasModules(installed))
        return installed;
    return QStringLiteral(QUILLORA_GGML_MODULES_BUILD_DIR);
}

std::optional<QString> GgmlCpuBackend::loadFrom(const QString &directory)
{
    // The check and the load run together under the lock, so two threads cannot both load modules.
    QMutexLocker lock(&loadMutex);
    if (cpuRegistration())
        return std::nullopt;
    if (!hasModules(directory))
        return QStringLiteral("no CPU module in %1").arg(directory);
    // Only the CPU modules: the path names exactly the folder, never the current one.
    ggml_backend_load_all_from_path(QFile::encodeName(directory).constData());
    if (!cpuRegistration())
        return QStringLiteral("none of the CPU modules in %1 runs on this processor").arg(directory);
    return std::nullopt;
}

std::optional<QString> GgmlCpuBackend::ensureLoaded()
{
    return loadFrom(moduleDirectory());
}

QStringList GgmlCpuBackend::features()
{
    ggml_backend_reg_t registration = cpuRegistration();
    if (!registration)
        return {};
    auto getFeatures = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(registration, "ggml_backend_get_features"));
    if (!getFeatures)
        return {};
    QStringList names;
    for (const ggml_backend_feature *feature = getFeatures(registration); feature && feature->name; ++feature) {
        // Only features whose value is exactly "1" are listed; the list ends at an entry with a
        // null name.
        if (QByteArray(feature->value) == "1")
            names << QString::fromUtf8(feature->name);
    }
    return names;
}

} // namespace quillora
