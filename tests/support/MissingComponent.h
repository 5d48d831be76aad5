#pragma once

#include <QByteArray>
#include <QTest>

namespace quillora::test {

// A CI run (CI=true, as CI services set it) has every component the suite names installed by
// scripts/setup.sh and started by scripts/test-env.sh: one that is missing there is a broken
// set-up, not a reason to skip.
inline bool missingComponentFails()
{
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return ci == "true" || ci == "1";
}

} // namespace quillora::test

// Ends the current test function because a component it needs (a program, a server, the
// environment of scripts/test-env.sh) is not there: a skip on a developer's machine, a failure
// on CI, where a skip would pass unnoticed. Use it in place of QSKIP for that reason only.
#define QUILLORA_MISSING_COMPONENT(reason)                                                            \
    do {                                                                                              \
        const QByteArray quilloraWhyMissing(reason);                                                  \
        if (quillora::test::missingComponentFails())                                                  \
            QFAIL(("required component missing on CI (CI=true): " + quilloraWhyMissing).constData()); \
        QSKIP(quilloraWhyMissing.constData());                                                        \
    } while (false)
