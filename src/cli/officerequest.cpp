/*
 * Puts a seal into an Excel or text document and lists the pictures one holds. Options are first
 * checked into an OfficeRequest without opening the document. Stamping then reads the whole file
 * into memory, draws the seal as a PNG, has the office code build the new document, and writes it
 * only if the file on disk still matches what was read. Failures of the office and platform code
 * are turned into a Problem naming the option concerned, which is what the command line reports.
 */
#include "officerequest.h"

#include "pdfplan.h"
#include "pdfrequest.h"

#include "export/formats.h"
#include "export/savefile.h"
#include "pdf/stamping.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cli {

namespace {

// A workbook or document larger than this is no form to approve.
constexpr qint64 kMaxDocumentBytes = qint64(512) << 20;

// Compared with lowercased suffixes, so entries must be lowercase. Both checkSuffix and
// isOfficeDocument use the list and accept "odt" beside it; a suffix added here is taken for
// stamping and for listing alike.
const QStringList kOfficeSuffixes = {QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("docx"),
                                     QStringLiteral("docm")};

// True when nothing would show: the date text is blank, the upper and lower texts are switched off
// or blank, and there are no strokes. Spaces alone count as blank, while one stroke is enough to
// make the seal count as filled.
bool isEmptySeal(const SealRequest &seal) {
    return stampedDateText(seal).trimmed().isEmpty() && (seal.noUpper || seal.upper.trimmed().isEmpty()) &&
           (seal.noLower || seal.lower.trimmed().isEmpty()) && seal.strokes.empty();
}

// Judges by the name only; the contents are not looked at. Returns quietly for a supported type
// and throws otherwise, with advice of its own for the old binary formats and for OpenDocument
// spreadsheets, which the user can save in another format.
void checkSuffix(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (kOfficeSuffixes.contains(suffix) || suffix == QLatin1String("odt"))
        return;
    if (suffix == QLatin1String("xls") || suffix == QLatin1String("doc"))
        throw Problem(QStringLiteral("--stamp-office"),
                      QStringLiteral("%1 は Office 97-2003 形式の文書です。.xlsx か .docx で保存した文書に押印してください")
                          .arg(QDir::toNativeSeparators(path)));
    if (suffix == QLatin1String("ods"))
        throw Problem(QStringLiteral("--stamp-office"),
                      QStringLiteral("%1: OpenDocument の表計算にはまだ押印できません（.xlsx で保存してください）")
                          .arg(QDir::toNativeSeparators(path)));
    throw Problem(QStringLiteral("--stamp-office"),
                  QStringLiteral("%1 は Excel のブック（.xlsx）でも Word の文書（.docx）でもありません").arg(QDir::toNativeSeparators(path)));
}

} // namespace

// Takes option names without their dashes. An option missing from this list is refused together
// with --stamp-office, so a new seal option must be added here before it can be used for
// documents.
bool usableWithStampOffice(const QString &option) {
    static const QStringList usable = {
        QStringLiteral("stamp-office"), QStringLiteral("at"), QStringLiteral("author"), QStringLiteral("allow-empty"),
        QStringLiteral("output"), QStringLiteral("diameter"), QStringLiteral("dpi"), QStringLiteral("seal"),
        QStringLiteral("seal-book"), QStringLiteral("upper"), QStringLiteral("lower"), QStringLiteral("date"),
        QStringLiteral("date-text"), QStringLiteral("date-style"), QStringLiteral("zero-suppress"), QStringLiteral("no-date"),
        QStringLiteral("no-upper"), QStringLiteral("no-lower")};
    return usable.contains(option);
}

OfficeRequest readOfficeRequest(const QStringList &named, const QString &input, const QStringList &at,
                                const QString &output, const QString &author) {
    // Foreign options are refused before the places are read, so "--page" is reported as unusable
    // here and not hidden behind a complaint about --at.
    for (const QString &option : named)
        if (!usableWithStampOffice(option))
            throw Problem(QStringLiteral("--") + option,
                          QStringLiteral("--stamp-office と一緒には使えません（印影のオプションと --at、--author、--allow-empty、"
                                         "-o、--diameter、--dpi が使えます）"));
    OfficeRequest request;
    request.input = input;
    checkSuffix(input);
    if (at.isEmpty())
        throw Problem(QStringLiteral("--at"), QStringLiteral("押す位置を指定してください（--at cell:C3 か --at text:承認）"));
    // The places keep the order typed, and one bad value refuses the whole request.
    for (const QString &value : at) {
        const std::optional<office::OfficePlace> place = office::parseOfficePlace(value);
        if (!place)
            throw Problem(QStringLiteral("--at"),
                          QStringLiteral("'%1' は cell:番地（cell:C3、cell:Sheet1!C3、cell:'売上 表'!C3）でも text:文字 でもありません")
                              .arg(value));
        request.at.push_back(*place);
    }
    // Tested before the suffix, since "-" has none and would otherwise get the misleading message
    // about the file type.
    if (output == kStandardOutput)
        throw Problem(QStringLiteral("--output"), QStringLiteral("押印した文書はファイルに書き出します（標準出力には書けません）"));
    const QString suffix = QFileInfo(input).suffix();
    // The output must have the input's suffix, ignoring case: "form.XLSX" may go to "out.xlsx" but
    // not to "out.docx" or plain "out". An empty output is left for stampOffice to name.
    if (!output.isEmpty() && QFileInfo(output).suffix().compare(suffix, Qt::CaseInsensitive) != 0)
        throw Problem(QStringLiteral("--output"),
                      QStringLiteral("押印した文書は元と同じ種類で書き出します（.%1 の名前を）").arg(suffix.toLower()));
    request.output = output;
    request.author = author;
    request.allowEmpty = named.contains(QStringLiteral("allow-empty"));
    return request;
}

// Needs a path with a suffix, which checkSuffix has ensured for a request. For "a/form.xlsx" the
// five characters ".xlsx" are cut, the PDF rule is asked about "a/form.pdf", and the last four
// characters of its answer give way to ".xlsx". The suffix keeps the case it was typed in.
QString stampedOfficePath(const QString &input) {
    // --stamp-pdf's rule for the name, on the same name with .pdf: the
    // result keeps the folder and the name, and only the suffix is put back.
    const QFileInfo info(input);
    const QString suffix = QLatin1Char('.') + info.suffix();
    const QString asPdf = input.left(input.size() - suffix.size()) + QStringLiteral(".pdf");
    const QString stamped = pdfstamp::stampedCopyPath(asPdf);
    return stamped.left(stamped.size() - 4) + suffix;
}

// Nothing is written until the last step, so an exception before it leaves the disk as it was. The
// original bytes are kept to the end, because they are compared with the file once more before
// writing.
void stampOffice(const SealRequest &seal, const OfficeRequest &request, const exporting::OutputSize &size, FILE *) {
    const QString shown = QDir::toNativeSeparators(request.input);
    if (isEmptySeal(seal) && !request.allowEmpty)
        throw Problem(QStringLiteral("--stamp-office"),
                      QStringLiteral("印影に日付も文字もありません（何もない印影を押すには --allow-empty）"));
    QFile file(platform::fileSystemPath(request.input));
    if (!file.open(QIODevice::ReadOnly))
        throw Problem(QStringLiteral("--stamp-office"),
                      QStringLiteral("%1 を開けません: %2").arg(shown, platform::fileFailure(file)));
    // Checked before reading, so that an oversized file is not loaded into memory first. A file of
    // exactly 512 MiB still passes.
    if (file.size() > kMaxDocumentBytes)
        throw Problem(QStringLiteral("--stamp-office"), QStringLiteral("%1 は大きすぎます").arg(shown));
    const QByteArray original = file.readAll();
    // readAll() gives back what it got even when reading fails midway, so the error must be
    // checked or a cut-off document would be stamped.
    if (file.error() != QFileDevice::NoError)
        throw Problem(QStringLiteral("--stamp-office"), QStringLiteral("%1 を読めません: %2").arg(shown, platform::fileFailure(file)));
    file.close();

    seal::SealDocument document(seal::SealDocument::History::None);
    makeSeal(seal, document);
    const exporting::OutputSize sized = sizeFor(seal, size);
    office::OfficeSeal picture;
    picture.png = exporting::encodeSealPng(document.steps(), sized);
    picture.sideMm = sized.sideMm();
    // Built from the same texts that isEmptySeal judges; a line switched off counts as empty, so
    // the name does not mention text the picture lacks.
    picture.name = pdfstamp::stampContents(seal.noUpper ? QString() : seal.upper, stampedDateText(seal),
                                           seal.noLower ? QString() : seal.lower);
    picture.author = request.author.isEmpty() ? platform::accountFullName() : request.author;
    // To the second, with the offset: what the listing shows again.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    // Whole seconds drop the milliseconds, and the fixed offset keeps the local time readable
    // without knowing the time zone it came from.
    picture.stamped = now.toOffsetFromUtc(now.offsetFromUtc());
    picture.description = office::sealDescription(picture.name, picture.author, picture.stamped);

    QByteArray stamped;
    try {
        stamped = office::stampOfficeDocument(original, request.input, request.at, picture);
    } catch (const office::OfficeProblem &problem) {
        // A place not found in the document is a mistake in --at; other problems concern the
        // document itself and are reported under --stamp-office.
        throw Problem(problem.kind == office::OfficeProblem::Kind::PlaceNotFound ? QStringLiteral("--at")
                                                                                 : QStringLiteral("--stamp-office"),
                      problem.message());
    }

    const QString output = request.output.isEmpty() ? stampedOfficePath(request.input) : request.output;
    // The seal goes into the document as it was read, or nowhere.
    QBuffer read;
    read.setData(original);
    read.open(QIODevice::ReadOnly);
    QFile again(platform::fileSystemPath(request.input));
    // Compares the file as it is now with the bytes read earlier. A file that can no longer be
    // opened counts as changed, since it cannot be shown to be the same.
    if (!again.open(QIODevice::ReadOnly) || platform::contentHashOf(again) != platform::contentHashOf(read))
        throw Problem(QStringLiteral("--stamp-office"),
                      QStringLiteral("%1 が押印の途中でほかのプログラムに変更されました。何も書いていません").arg(shown), WriteFailed);
    again.close();
    try {
        exporting::writeFileAtomically(output, stamped);
    } catch (const platform::PlatformError &e) {
        // The message may span several lines; they are joined with ": " so that the error stays on
        // one line.
        throw Problem(QStringLiteral("--output"), QString(e.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")),
                      WriteFailed);
    }
}

// Decides by suffix whether the listing goes to listOfficeStamps. Names such as "form.xls" or
// "form.ods" give false, and the caller then treats them as PDF.
bool isOfficeDocument(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return kOfficeSuffixes.contains(suffix) || suffix == QLatin1String("odt");
}

// Reads the document under the same size limit and error checks as stampOffice, but reports under
// --list-stamps. Pictures not made by this program are listed too and marked "no" in the sealday
// column.
void listOfficeStamps(const QString &input, FILE *out) {
    const QString shown = QDir::toNativeSeparators(input);
    QFile file(platform::fileSystemPath(input));
    if (!file.open(QIODevice::ReadOnly))
        throw Problem(QStringLiteral("--list-stamps"), QStringLiteral("%1 を開けません: %2").arg(shown, platform::fileFailure(file)));
    if (file.size() > kMaxDocumentBytes)
        throw Problem(QStringLiteral("--list-stamps"), QStringLiteral("%1 は大きすぎます").arg(shown));
    const QByteArray document = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Problem(QStringLiteral("--list-stamps"), QStringLiteral("%1 を読めません: %2").arg(shown, platform::fileFailure(file)));
    std::vector<office::OfficePicture> pictures;
    try {
        pictures = office::listOfficePictures(document, input);
    } catch (const office::OfficeProblem &problem) {
        throw Problem(QStringLiteral("--list-stamps"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
    // The header and the rows below must keep the same ten columns in the same order. The
    // signature cell is empty for a document, and so are the centre and date when a picture has
    // none.
    QString listing = QStringLiteral("page\tx\ty\twidth\theight\tauthor\tdate\tsealday\tsignature\tcontents\n");
    for (const office::OfficePicture &picture : pictures)
        listing += QStringList{printableCell(picture.place), picture.centreMm ? mm(picture.centreMm->x()) : QString(),
                               picture.centreMm ? mm(picture.centreMm->y()) : QString(), mm(picture.sizeMm.width()),
                               mm(picture.sizeMm.height()), printableCell(picture.author),
                               picture.date.isValid() ? picture.date.toString(Qt::ISODate) : QString(),
                               picture.ours ? QStringLiteral("yes") : QStringLiteral("no"), QString(), printableCell(picture.contents)}
                       .join(QLatin1Char('\t')) +
                   QLatin1Char('\n');
    // Removes the newline after the last row. The header is there even when no picture was found,
    // so there is a newline to remove in that case too.
    listing.chop(1);
    say(out, listing);
}

} // namespace cli
