// A test whose component is never installed: run by tst_missingcomponent.
#include "MissingComponent.h"

#include <QtTest>

class MissingComponentProbe final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A reason built at run time: the macro must keep its text past the temporary.
        QUILLORA_MISSING_COMPONENT(qPrintable(QStringLiteral("%1 is not installed").arg(QStringLiteral("probe-tool"))));
    }
    void needsTheComponent() { QFAIL("ran without its component"); }
};

QTEST_GUILESS_MAIN(MissingComponentProbe)
#include "missingcomponent_probe.moc"
