/*
 * Turns an encode function into bytes, at once or on one worker thread, and hands them to a
 * callback. A set m_thread marks an export in flight: produce starts it, finish clears it.
 */
#include "exportworker.h"

#include <QApplication>
#include <QThread>

ExportWorker::~ExportWorker() {
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    QApplication::restoreOverrideCursor();
}

bool ExportWorker::produce(Encode encode, bool large, Deliver deliver) {
    if (m_thread) {
        QApplication::beep(); // one export at a time
        return false;
    }
    if (!large) {
        deliver(encode());
        return true;
    }
    m_produced = std::make_shared<QByteArray>();
    m_deliver = std::move(deliver);
    m_thread = QThread::create([encode = std::move(encode), out = m_produced] { *out = encode(); });
    connect(m_thread, &QThread::finished, this, &ExportWorker::finish);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_thread->start();
    return true;
}

void ExportWorker::finish() {
    if (!m_thread)
        return;
    m_thread->wait();
    m_thread->deleteLater();
    m_thread = nullptr;
    QApplication::restoreOverrideCursor();
    // Both members are emptied before the call, so the callback finds the worker idle and may
    // start another export.
    const auto deliver = std::exchange(m_deliver, {});
    const auto bytes = std::exchange(m_produced, {});
    deliver(*bytes);
}
