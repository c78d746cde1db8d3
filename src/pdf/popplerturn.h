#pragma once

#include <poppler-qt6.h>

namespace pdfstamp {

// How far Poppler turns a page by itself, in degrees clockwise.
inline int popplerTurn(const Poppler::Page &page) {
    switch (page.orientation()) {
    case Poppler::Page::Landscape: return 90;
    case Poppler::Page::UpsideDown: return 180;
    case Poppler::Page::Seascape: return 270;
    case Poppler::Page::Portrait: break;
    }
    return 0;
}

// What Poppler must add to its own turn of the page to show it turned
// `rotation` (a real /Rotate is one; Poppler ignores it).
inline Poppler::Page::Rotation extraTurn(const Poppler::Page &page, int rotation) {
    const Poppler::Page::Rotation turns[] = {Poppler::Page::Rotate0, Poppler::Page::Rotate90, Poppler::Page::Rotate180,
                                             Poppler::Page::Rotate270};
    return turns[((rotation - popplerTurn(page)) % 360 + 360) % 360 / 90];
}

} // namespace pdfstamp
