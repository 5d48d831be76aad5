/*
 * Splits standard input into trimmed lines as it becomes readable and passes each to the handler;
 * at end of input or a read error it stops watching and calls the handler with null. Bytes after
 * the last newline wait in the buffer for the next read.
 */
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

#include <unistd.h>

namespace quillora::test {

// Calls back once per line read from standard input, and once with no line at its end.
class StdinLines final : public QObject {
public:
    using Handler = std::function<void(const QByteArray *line)>;

    explicit StdinLines(Handler handler)
        : m_handler(std::move(handler)), m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }

private:
    void readAvailable()
    {
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero means end of input and negative a read error; both end the stream, so the handler
        // sees null only once.
        if (count <= 0) {
            m_notifier.setEnabled(false);
            m_handler(nullptr);
            return;
        }
        m_buffer.append(chunk, count);
        qsizetype end;
        // For the buffer "a\nb", the handler gets "a" and "b" stays until its newline arrives.
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            m_handler(&line);
        }
    }

    Handler m_handler;
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
};

} // namespace quillora::test
