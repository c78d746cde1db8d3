#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QThread;

// Makes an export's bytes, on a worker thread when they take long: the
// window stays responsive with a busy cursor, and a further export while
// one runs is refused (a beep), never interleaved. The bytes reach
// `deliver` on the GUI thread.
class ExportWorker : public QObject {
    Q_OBJECT
public:
    using Encode = std::function<QByteArray()>;
    using Deliver = std::function<void(const QByteArray &)>;

    explicit ExportWorker(QObject *parent = nullptr) : QObject(parent) {}
    // Gone before its export was delivered (the window went without a
    // close): the worker ends, and what it made is dropped with the busy cursor.
    ~ExportWorker() override;

    bool isBusy() const { return m_thread != nullptr; }
    // False when refused (busy).
    bool produce(Encode encode, bool large, Deliver deliver);
    // Delivers an export in progress now (the close waits for it: a file
    // asked for is written).
    void finish();

private:
    QThread *m_thread = nullptr;
    std::shared_ptr<QByteArray> m_produced;
    Deliver m_deliver;
};
