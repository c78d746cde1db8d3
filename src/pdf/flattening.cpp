#include "stamper.h"

#include <qpdf/QPDF.hh>

namespace pdfstamp {

namespace {

// How a page's drawing saves and restores its graphics state: the restores
// with no save before them, and the saves left open at its end.
struct QBalance {
    int unmatchedRestores = 0;
    int open = 0;
};

class QCounter : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator())
            return;
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            ++balance.open;
        } else if (op == "Q") {
            if (balance.open > 0)
                --balance.open;
            else
                ++balance.unmatchedRestores;
        }
    }
    void handleEOF() override {}
    QBalance balance;
};

QBalance balanceOf(QPDFPageObjectHelper page) {
    QCounter counter;
    try {
        page.parseContents(&counter);
    } catch (const std::exception &) {
        // Readers stop where the drawing breaks, as the count did.
    }
    return counter.balance;
}

} // namespace

// Into the content: the page's own drawing kept in its own graphics
// state, then each seal through the form.
void Stamper::flatten(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    // One name a seal on this page.
    std::map<int, std::string> names;
    for (const Placement &p : onPage) {
        std::string &name = names[p.seal];
        if (!name.empty())
            continue;
        for (int n = 1; name.empty() || xobjects.hasKey(name); ++n)
            name = "/SealdayStamp" + std::to_string(n);
        xobjects.replaceKey(name, formFor(p.seal, frame.rotation));
    }
    resources.replaceKey("/XObject", xobjects);
    pageObject.replaceKey("/Resources", resources);
    // The page's drawing may restore more states than it saves, or leave
    // some saved: enough saves before it and restores after it that the
    // seals are drawn in the page's first state in every reader.
    const QBalance balance = balanceOf(page);
    const int saves = 1 + balance.unmatchedRestores;
    std::string drawing;
    for (int i = 1 + balance.open; i > 0; --i) // the unmatched restores took the rest
        drawing += "Q\n";
    for (const Placement &p : onPage) {
        // The seal's square on the page, in the page's units: its side on
        // paper over the page's /UserUnit. The form, turned by its own
        // /Matrix, is fitted into it (shrunk or grown by that unit). qpdf
        // is not asked to undo the page's turn: it would read only a whole
        // /Rotate, by the trim box; the form's /Matrix answers the turn as
        // the page was measured.
        const double half = m_seals.at(size_t(p.seal)).form.side / frame.userUnit / 2;
        const QPointF c = frame.toPageSpace(p.centreMm);
        const QPDFObjectHandle::Rectangle square(c.x() - half, c.y() - half, c.x() + half, c.y() + half);
        drawing += page.placeFormXObject(formFor(p.seal, frame.rotation), names[p.seal], square, false, true, true);
    }
    std::string before;
    for (int i = 0; i < saves; ++i)
        before += "q\n";
    page.addPageContents(QPDFObjectHandle::newStream(&m_q, before), true);
    page.addPageContents(QPDFObjectHandle::newStream(&m_q, drawing), false);
    m_changed.push_back(pageObject);
}

} // namespace pdfstamp
