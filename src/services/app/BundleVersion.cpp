/*
 * Turns build-time version values into trimmed strings with fallbacks, each computed once by a
 * function-local static.
 */
#include "services/app/BundleVersion.h"

#include "BuildVersion.h"

namespace quillora {

QString bundleVersionValue(const char *buildValue, const QString &fallback)
{
    // A null or whitespace-only value gives the fallback: "  " trims to empty, so appVersion()
    // returns "unknown".
    const QString value = buildValue ? QString::fromUtf8(buildValue).trimmed() : QString();
    return value.isEmpty() ? fallback : value;
}

const QString &appVersion()
{
    static const QString value = bundleVersionValue(QUILLORA_BUILD_APP_VERSION, QStringLiteral("unknown"));
    return value;
}

const QString &buildNumber()
{
    static const QString value = bundleVersionValue(QUILLORA_BUILD_BUILD_NUMBER, QStringLiteral("0"));
    return value;
}

} // namespace quillora
