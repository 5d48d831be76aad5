/*
 * Runs posted jobs one at a time on its own QThread by queuing them to an object living there;
 * destruction raises the stop flag, ends the loop and waits.
 */
#include "platform/linux/whisper/WhisperWorker.h"

namespace quillora {

WhisperWorker::WhisperWorker() : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("whisper"));
    m_context->moveToThread(&m_thread);
    // The context lives on the worker thread, so it is deleted there once that thread's loop has
    // finished.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

WhisperWorker::~WhisperWorker()
{
    m_stopping = true;
    m_thread.quit();
    m_thread.wait();
}

void WhisperWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

} // namespace quillora
