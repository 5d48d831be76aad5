#pragma once

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

namespace quillora::test {

// A one-shot barrier for coroutines in tests: `co_await gate.future()` waits until the
// test calls open(). Main thread only.
class Gate final {
public:
    Gate() { m_promise.start(); }
    ~Gate() { open(); }

    void open()
    {
        if (!m_open) {
            m_open = true;
            m_promise.finish();
        }
    }
    bool isOpen() const { return m_open; }
    QFuture<void> future() { return m_promise.future(); }

private:
    QPromise<void> m_promise;
    bool m_open = false;
};

} // namespace quillora::test
