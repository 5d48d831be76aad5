#pragma once

#include <QElapsedTimer>
#include <QList>

namespace quillora {

// The key events this process itself sends through XTest. XTest events from other
// clients (xdotool, on-screen keyboards) share the XTEST device with ours, so the
// key watcher tells ours apart by matching them here. Main thread only.
class SyntheticKeyLedger final {
public:
    static SyntheticKeyLedger &instance();

    // Called right before sending a synthetic key event.
    void expect(unsigned keycode, bool press);
    // Called by the watcher for each XTEST-device event: true (and forgotten) when it was ours.
    bool consume(unsigned keycode, bool press);

private:
    struct Entry {
        unsigned keycode;
        bool press;
        qint64 sentAtMs;
    };
    QList<Entry> m_pending;
    QElapsedTimer m_clock;
};

} // namespace quillora
