#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// ggml's CPU code comes as modules, one per instruction-set level (libggml-cpu-<level>.so);
// whisper.cpp has no CPU to run on until one is loaded. This picks the best module the
// processor runs, by ggml's own scoring of each against the processor's features.
class GgmlCpuBackend final {
public:
    // Where the modules are: beside the installed program's libraries, else the build tree.
    static QString moduleDirectory();

    // Loads the best module of moduleDirectory() unless one is loaded already. Safe from any
    // thread. Returns why, when no module could be loaded.
    static std::optional<QString> ensureLoaded();

    // Loads the best module of `directory` (only it: never the current folder). For tests
    // and benchmarks that choose the modules; the first successful load holds for the process.
    static std::optional<QString> loadFrom(const QString &directory);

    // The instruction-set features the loaded CPU code was built for ("AVX2", "AVX512", ...);
    // empty before a load.
    static QStringList features();
};

} // namespace quillora
