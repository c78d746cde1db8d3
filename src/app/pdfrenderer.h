#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QThread;

namespace Poppler {
class Document;
}

// Renders a PDF's pages with Poppler on a thread of its own. The view says
// which pages it wants at which resolution; pages scrolled past before their
// turn are never rendered, so paging through 500 pages never queues 500.
class PdfRenderer : public QObject {
    Q_OBJECT
public:
    explicit PdfRenderer(QObject *parent = nullptr);
    ~PdfRenderer() override;

    // Loads the file for rendering; the reason when Poppler cannot.
    std::optional<QString> load(const QString &path, const QString &password);

    // The pages to render next (page -> dots per inch), replacing the last wish.
    void want(const std::map<int, double> &pages);

signals:
    void rendered(int page, double dotsPerInch, const QImage &image);

private:
    class Worker;
    std::shared_ptr<Poppler::Document> m_document;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
};
