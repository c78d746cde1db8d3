#include "pagerenderer.h"
#include "popplerturn.h"
#include "fallbackfaces.h"
#include "increment.h"
#include "qpdfdocument.h"
#include "qpdfglue.h"

#include <QFile>
#include <QMutex>
#include <QThread>

#include <qpdf/QPDF.hh>

#include <cstring>

#include <atomic>
#include <set>

#include <poppler-qt6.h>

namespace pdfstamp {

namespace {

class Worker : public QObject {
public:
    explicit Worker(PageRenderer::Rendered rendered) : m_rendered(std::move(rendered)) {}

    void setDocument(std::shared_ptr<Poppler::Document> document, std::vector<int> rotations = {}) {
        QMutexLocker lock(&m_mutex);
        ++m_documents; // a page of the old one being rendered stops at once
        m_document = std::move(document);
        m_rotations = std::move(rotations);
        m_wanted.clear();
        m_shown.clear();
        ++m_wish;
    }
    void want(const std::map<int, double> &pages) {
        QMutexLocker lock(&m_mutex);
        m_wanted = pages;
        ++m_wish;
    }
    // Renders until nothing is wanted; runs on the worker thread.
    void work() {
        for (;;) {
            int page = 0;
            double dpi = 0;
            std::shared_ptr<Poppler::Document> document;
            bool preview = false;
            quint64 wish = 0;
            int rotation = 0;
            {
                QMutexLocker lock(&m_mutex);
                if (m_wanted.empty() || !m_document)
                    return;
                std::tie(page, dpi) = *m_wanted.begin();
                m_wanted.erase(m_wanted.begin());
                document = m_document;
                rotation = size_t(page) < m_rotations.size() ? m_rotations[size_t(page)] : 0;
                // A page not yet shown comes first at a third of the
                // resolution: a busy page shows at once and sharpens after.
                preview = m_shown.insert(page).second && dpi > 40;
                wish = m_wish;
            }
            QImage image;
            const double resolution = preview ? dpi / 3 : dpi;
            const Started started{this, m_documents.load()};
#ifdef Q_OS_WIN
            // Here, on the thread that renders: Poppler's font table is not
            // safe to fill while a page is drawn.
            useShippedFacesWhereMissing();
#endif
            if (std::unique_ptr<Poppler::Page> p = document->page(page))
                image = p->renderToImage(resolution, resolution, -1, -1, -1, -1, extraTurn(*p, rotation), nullptr,
                                         nullptr, &Worker::stale, QVariant::fromValue(quintptr(&started)));
            if (stale(QVariant::fromValue(quintptr(&started))))
                continue;
            m_rendered(page, resolution, image);
            if (preview) {
                QMutexLocker lock(&m_mutex);
                if (wish == m_wish && !m_wanted.count(page))
                    m_wanted.emplace(page, dpi);
            }
        }
    }

private:
    // A render asks this while it runs: it stops when its document was replaced.
    struct Started {
        Worker *worker;
        quint64 document;
    };
    static bool stale(const QVariant &closure) {
        const auto *started = reinterpret_cast<const Started *>(closure.value<quintptr>());
        return started->worker->m_documents.load() != started->document;
    }

    PageRenderer::Rendered m_rendered;
    std::atomic<quint64> m_documents{0};
    QMutex m_mutex;
    std::shared_ptr<Poppler::Document> m_document;
    std::vector<int> m_rotations;
    std::map<int, double> m_wanted;
    std::set<int> m_shown;
    quint64 m_wish = 0; // counts the view's wishes: a newer one replaces the rest
};

// A file as it is, followed by bytes that are not in it: what Poppler reads
// when the picture on screen needs an update the file does not have.
class AppendedDevice : public QIODevice {
public:
    AppendedDevice(std::unique_ptr<QFile> file, qint64 fileSize, QByteArray tail)
        : m_file(std::move(file)), m_fileSize(fileSize), m_tail(std::move(tail)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_fileSize + m_tail.size(); }
    bool seek(qint64 at) override {
        if (at < 0 || at > size() || !QIODevice::seek(at))
            return false;
        m_at = at;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 most) override {
        qint64 done = 0;
        if (m_at < m_fileSize) {
            if (!m_file->seek(m_at))
                return -1;
            done = m_file->read(data, std::min(most, m_fileSize - m_at));
            if (done < 0)
                return -1;
        } else {
            done = std::min(most, size() - m_at);
            std::memcpy(data, m_tail.constData() + (m_at - m_fileSize), size_t(done));
        }
        m_at += done;
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QFile> m_file;
    qint64 m_fileSize;
    QByteArray m_tail;
    qint64 m_at = 0;
};

// Poppler makes every field's appearance anew when the form asks viewers to
// (/NeedAppearances true), and none for a signature field: the signed seals
// would not show. Such a file is shown as if an update set the flag false;
// the file itself is left as it is. Null when the file needs nothing or
// cannot be read so (Poppler then reads it as it is).
std::unique_ptr<QIODevice> withAppearancesKept(const QString &path, const QByteArray &password) {
    try {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            return nullptr;
        const qint64 size = file->size();
        QPDF q;
        q.setSuppressWarnings(true);
        q.processInputSource(inputSourceFor(path, *file), password.isEmpty() ? nullptr : password.constData());
        QPDFObjectHandle root = q.getRoot();
        QPDFObjectHandle form = root.getKey("/AcroForm");
        QPDFObjectHandle flag = form.isDictionary() ? form.getKey("/NeedAppearances") : form;
        if (!flag.isBool() || !flag.getBoolValue() || signatureWidgets(q).empty())
            return nullptr;
        const std::optional<LastXref> last = findLastXref(*file);
        if (!last)
            return nullptr;
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(false));
        const QByteArray tail = buildIncrement(q, {form.isIndirect() ? form : root}, size, *last);
        return std::make_unique<AppendedDevice>(std::move(file), size, tail);
    } catch (const std::exception &) {
        return nullptr;
    }
}

class PopplerRenderer : public PageRenderer {
public:
    explicit PopplerRenderer(Rendered rendered) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("pdf pages"));
        m_worker = new Worker(std::move(rendered));
        m_worker->moveToThread(m_thread);
        m_thread->start();
    }
    ~PopplerRenderer() override {
        m_worker->setDocument(nullptr); // a page being rendered is the last
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
        delete m_thread;
    }
    std::optional<QString> load(const QString &path, const QString &password, const std::vector<int> &rotations,
                                const QStringList &hiddenStamps) override {
        const QByteArray pass = password.toUtf8();
        std::shared_ptr<Poppler::Document> document;
        if (std::shared_ptr<QIODevice> device = withAppearancesKept(path, pass)) {
            // The device lives as long as the document reading it.
            document = std::shared_ptr<Poppler::Document>(Poppler::Document::load(device.get(), pass, pass).release(),
                                                          [device](Poppler::Document *d) { delete d; });
        }
        if (!document)
            document = Poppler::Document::load(path, pass, pass);
        if (!document || document->isLocked())
            return QStringLiteral("Poppler がこのファイルを読めません");
        if (!hiddenStamps.isEmpty()) {
            for (int i = 0; i < document->numPages(); ++i) {
                const std::unique_ptr<Poppler::Page> page = document->page(i);
                if (!page)
                    continue;
                for (const auto &annotation : page->annotations({Poppler::Annotation::AStamp}))
                    if (hiddenStamps.contains(annotation->uniqueName()))
                        annotation->setFlags(annotation->flags() | Poppler::Annotation::Hidden);
            }
        }
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
        m_worker->setDocument(document, rotations);
        return std::nullopt;
    }
    void want(const std::map<int, double> &pages) override {
        m_worker->want(pages);
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->work(); }, Qt::QueuedConnection);
    }

private:
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
};

} // namespace

std::unique_ptr<PageRenderer> makePageRenderer(PageRenderer::Rendered rendered) {
    return std::make_unique<PopplerRenderer>(std::move(rendered));
}

} // namespace pdfstamp
