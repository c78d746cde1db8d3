#pragma once

#include "officestamp.h"
#include "package.h"

#include <cmath>
#include <map>

// What the workbook and the document placements share.
namespace office {

namespace ns {
inline const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
inline const QString kDrawingMain = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/main");
inline const QString kPicture = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
inline const QString kImageRelationship = kRelationships + QStringLiteral("/image");
} // namespace ns

// English Metric Units: 914,400 to the inch.
constexpr double kEmuPerMm = 36000;
inline qint64 emu(double mm) { return qint64(std::llround(mm * kEmuPerMm)); }

// The seal's picture as a new media part (once per run), declared in the
// content types; returns its part name.
QString addSealPicture(PartEditor &editor, const QString &mediaFolder, const OfficeSeal &seal);

// The highest id an attribute `id` of elements so named has in the part.
int highestId(const XmlPart &part, const QString &namespaceUri, const QString &name);

void placeInWorkbook(PartEditor &editor, const QString &workbookPart, const std::vector<OfficePlace> &places,
                     const OfficeSeal &seal);
void placeInDocument(PartEditor &editor, const QString &documentPart, const std::vector<OfficePlace> &places,
                     const OfficeSeal &seal);

// XML written with the usual prefixes ("xdr:pic", "r:embed"), with those
// the part binds the namespaces to instead (none: the default namespace, for
// elements). Before any text is filled in: values are not looked at.
QString withPrefixes(const QString &xml, const std::map<QString, QString> &prefixes);

// SEALDAY's mark on a picture's non-visual properties (an a:extLst for a
// cNvPr, the prefix being the one bound to DrawingML there), and what a picture's says.
QString sealMarkXml(const OfficeSeal &seal, const QString &drawingPrefix);
struct SealMark {
    QString author;
    QDateTime date;
    QString says;
};
// From the element's extension, else from its name and description.
std::optional<SealMark> sealMarkOf(const XmlPart &part, int nonVisualProperties);
// From a description alone ("日付印 …（押した人: …、2026-12-16 10:20:30 +09:00）").
std::optional<SealMark> sealMarkOfDescription(const QString &description);
// A picture's words for a picture that is not SEALDAY's.
QString pictureWords(const XmlPart &part, int nonVisualProperties);

std::vector<OfficePicture> picturesInWorkbook(PartEditor &editor, const QString &workbookPart);
std::vector<OfficePicture> picturesInDocument(PartEditor &editor, const QString &documentPart);

// An OpenDocument text (.odt): the package has a mimetype entry instead of content types.
bool isOpenDocument(const Package &package);
void placeInOpenDocument(Package &package, const std::vector<OfficePlace> &places, const OfficeSeal &seal);
std::vector<OfficePicture> picturesInOpenDocument(Package &package);

[[noreturn]] void placeNotFound(int place, const QString &why);

} // namespace office
