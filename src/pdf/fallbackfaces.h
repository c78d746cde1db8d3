#pragma once

namespace pdfstamp {

// Windows without Japanese faces (an English Windows, Wine) would show the
// Japanese text of fonts a PDF does not embed as nothing: Poppler falls back
// to MS Mincho and MS Gothic, and where those are missing it gets the faces
// shipped with the program in their place. Call while a document is loaded
// (Poppler's settings live only while one is), on the thread that renders.
void useShippedFacesWhereMissing();

} // namespace pdfstamp
