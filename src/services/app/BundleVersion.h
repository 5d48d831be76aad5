#pragma once

#include <QString>

namespace quillora {

// The running build's short version string, "unknown" when the build set none.
// Computed on the first read and kept for the life of the process.
const QString &appVersion();
// The running build's build number, "0" when the build set none. Same lifetime.
const QString &buildNumber();

// A build-time value, or `fallback` when it is missing or blank.
QString bundleVersionValue(const char *buildValue, const QString &fallback);

} // namespace quillora
