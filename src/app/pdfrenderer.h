#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace pdfstamp {
class PageRenderer;
}

// The PDF module's page renderer for the window: pages come back as a
// signal on the GUI thread.
class PdfRenderer : public QObject {
    Q_OBJECT
public:
    // Throws pdfstamp::PdfProblem when the PDF module cannot be loaded.
    explicit PdfRenderer(QObject *parent = nullptr);
    ~PdfRenderer() override;

    // Loads the file for rendering; the reason when Poppler cannot.
    std::optional<QString> load(const QString &path, const QString &password, const std::vector<int> &rotations,
                                const QStringList &hiddenStamps = {});
    // The pages to render next (page -> dots per inch), replacing the last wish.
    void want(const std::map<int, double> &pages);

signals:
    void rendered(int page, double dotsPerInch, const QImage &image);

private:
    std::unique_ptr<pdfstamp::PageRenderer> m_renderer;
};
