#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pdfstamp {

// Renders a PDF's pages with Poppler on a thread of its own. The view says
// which pages it wants at which resolution; pages scrolled past before their
// turn are never rendered, so paging through 500 pages never queues 500. A
// page not yet shown comes first at a third of its resolution.
class PageRenderer {
public:
    // Called on the rendering thread with each finished page.
    using Rendered = std::function<void(int page, double dotsPerInch, const QImage &image)>;
    virtual ~PageRenderer() = default;
    // Loads the file for rendering; the reason when Poppler cannot. A page
    // of the file before still being rendered stops at once. `rotations`
    // are the pages' turns as the document reads them (a real /Rotate is
    // one; Poppler ignores it): each page is rendered turned that way.
    // `hiddenStamps` names stamps (by /NM) left out of the pages: the view
    // draws them itself where they are moved to.
    virtual std::optional<QString> load(const QString &path, const QString &password,
                                        const std::vector<int> &rotations, const QStringList &hiddenStamps) = 0;
    // The pages to render next (page -> dots per inch), replacing the last wish.
    virtual void want(const std::map<int, double> &pages) = 0;
};

std::unique_ptr<PageRenderer> makePageRenderer(PageRenderer::Rendered rendered);

} // namespace pdfstamp
