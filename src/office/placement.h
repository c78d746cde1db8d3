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

[[noreturn]] void placeNotFound(int place, const QString &why);

} // namespace office
