#include "pdfrenderer.h"

#include "pdf/module.h"

#include <QPointer>

PdfRenderer::PdfRenderer(QObject *parent) : QObject(parent) {
    m_renderer = pdfstamp::functions().makePageRenderer([this](int page, double dpi, const QImage &image) {
        // On the rendering thread: over to the GUI thread, unless this is gone by then.
        QMetaObject::invokeMethod(this, [this, page, dpi, image] { emit rendered(page, dpi, image); }, Qt::QueuedConnection);
    });
}

// The renderer goes first: it stops its thread, so no page comes after.
PdfRenderer::~PdfRenderer() { m_renderer.reset(); }

std::optional<QString> PdfRenderer::load(const QString &path, const QString &password,
                                         const std::vector<int> &rotations, const QStringList &hiddenStamps) {
    return m_renderer->load(path, password, rotations, hiddenStamps);
}

void PdfRenderer::want(const std::map<int, double> &pages) { m_renderer->want(pages); }
