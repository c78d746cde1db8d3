/*
 * Collects what one seal should show, draws it and writes it out. Values reach a SealRequest
 * through setSealValue and applyBookSeal, which overwrite what is there, so the later call wins.
 * writeSeal then settles the size, has makeSeal replay the request on a SealDocument as date,
 * texts and strokes, encodes the result and sends it to a file or standard output. Input that
 * cannot be used leaves as a thrown Problem, and upperFromBook and lowerFromBook decide whether a
 * text's refusal names the book or an option.
 */
#include "sealrequest.h"

#include "export/savefile.h"
#include "platform/error.h"
#include "platform/settingsstore.h"
#include "seal/sealdocument.h"

#include <cerrno>
#include <cstring>

namespace cli {

// Needs at least one style name, because back() is taken unconditionally. The last name is held
// out of the join so that it can follow "or", and the highest number is the count less one.
QString styleChoices() {
    const QStringList &names = datetext::styleNames();
    return QStringLiteral("0-%1, %2 or %3")
        .arg(names.size() - 1)
        .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.back());
}

// Nothing is distinct from false, so a caller can refuse a word it does not know: " Yes " gives
// true, "no" gives false, "on" or an empty text gives nothing.
std::optional<bool> parseFlag(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no"))
        return false;
    return std::nullopt;
}

std::optional<exporting::SealFormat> parseFormat(const QString &text) {
    // The lookup works on a file name, so the bare word is dressed up as one: " abc " is looked up
    // as "x.abc".
    return exporting::formatFromExtension(QStringLiteral("x.") + text.trimmed());
}

bool setSealValue(SealRequest &r, const QString &column, const QString &v) {
    if (column == QLatin1String("upper")) {
        r.upper = v;
        // The text no longer comes from the book, so a later refusal has to name --upper instead
        // of --seal.
        r.upperFromBook.reset();
    } else if (column == QLatin1String("lower")) {
        r.lower = v;
        r.lowerFromBook.reset();
    } else if (column == QLatin1String("date_text")) {
        // Even an empty value sets the optional, and stampedDateText then returns that text in
        // place of the built date.
        r.dateText = v;
    } else if (column == QLatin1String("date")) {
        // The date is stored before it is checked, so after the throw the request holds an invalid
        // date. A bad date_style or zero_suppress leaves its field as it was.
        r.date = datetext::parseDate(v).value_or(QDate());
        if (!r.date.isValid())
            throw Problem({}, QStringLiteral("'%1' は日付ではありません（%2）").arg(v, datetext::acceptedDateForms()));
    } else if (column == QLatin1String("date_style")) {
        const auto style = datetext::styleFromName(v);
        if (!style)
            throw Problem({}, QStringLiteral("'%1' は %2 のどれでもありません").arg(v, styleChoices()));
        r.style = *style;
    } else if (column == QLatin1String("zero_suppress")) {
        const auto flag = parseFlag(v);
        if (!flag)
            throw Problem({}, QStringLiteral("'%1' は 1 でも 0 でもありません").arg(v));
        r.zeroSuppress = *flag;
    } else {
        // The request is untouched here, so the caller can try the column as something else.
        return false;
    }
    return true;
}

// noDate wins over a typed text, and a typed text wins over the date. A date that buildDateText
// cannot turn into text gives an empty string.
QString stampedDateText(const SealRequest &r) {
    if (r.noDate)
        return {};
    if (r.dateText)
        return *r.dateText;
    return datetext::buildDateText(r.date.year(), r.date.month(), r.date.day(), r.style, r.zeroSuppress ? 1 : 0)
        .value_or(QString());
}

namespace {

// A text's refusal, said of where the text came from: its option, or the
// seal book's seal (--seal, the batch's seal column).
Problem textProblem(const char *option, const std::optional<QString> &fromBook, const char *which, const QString &why) {
    if (fromBook)
        return Problem(QStringLiteral("--seal"),
                       QStringLiteral("印影帳の '%1' の%2: %3").arg(*fromBook, QString::fromUtf8(which), why));
    return Problem(QString::fromLatin1(option), why);
}

} // namespace

void makeSeal(const SealRequest &r, seal::SealDocument &document) {
    // Texts no installed font can draw are refused before anything is drawn.
    const std::optional<QString> typed;
    // The text pointer is null only when dateText is unset, and then used is false, so the loop
    // skips the row before dereferencing it. A date built from the calendar is not checked here,
    // only a typed one. fromBook is a reference, which is why the empty optional for the date row
    // is a named local.
    const struct {
        bool used;
        const char *option;
        const QString *text;
        const std::optional<QString> &fromBook;
        const char *which;
    } given[] = {{!r.noDate && r.dateText, "--date-text", r.dateText ? &*r.dateText : nullptr, typed, "日付"},
                 {!r.noUpper, "--upper", &r.upper, r.upperFromBook, "上の文字"},
                 {!r.noLower, "--lower", &r.lower, r.lowerFromBook, "下の文字"}};
    for (const auto &text : given) {
        if (!text.used)
            continue;
        if (const auto missing = seal::undrawableCharacter(*text.text))
            throw textProblem(text.option, text.fromBook, text.which, seal::undrawableMessage(*missing));
    }
    if (!r.noDate)
        document.stampDate(stampedDateText(r));
    // The flag here means skip, the opposite of used in the table above, so noUpper and noLower go
    // in without negation.
    const std::pair<bool, std::pair<seal::TextField, const QString *>> texts[] = {
        {r.noUpper, {seal::TextField::Upper, &r.upper}}, {r.noLower, {seal::TextField::Lower, &r.lower}}};
    for (const auto &[skip, field] : texts) {
        if (skip)
            continue;
        // A text that passed the font check can still be refused by the document itself, so the
        // result is checked again, this time with the fixed refusal message.
        if (document.stampText(field.first, *field.second).result == seal::StampResult::Refused) {
            const bool upper = field.first == seal::TextField::Upper;
            throw textProblem(upper ? "--upper" : "--lower", upper ? r.upperFromBook : r.lowerFromBook,
                              upper ? "上の文字" : "下の文字", seal::kRefusedText);
        }
    }
    // The signature as the mouse drew it, with the pen the stamps left.
    for (const seal::StrokeRecord &stroke : r.strokes) {
        // Each stroke needs at least one point. The first one opens the stroke, so the loop starts
        // at 1: three points make one begin, two extends and one end.
        document.beginStroke(stroke.points.front());
        for (qsizetype i = 1; i < stroke.points.size(); ++i)
            document.extendStroke(stroke.points[i]);
        document.endStroke(stroke.end);
    }
}

void applyBookSeal(SealRequest &r, const std::vector<seal::BookSeal> &book, const QString &name) {
    // The lookup comes before any assignment, so an unknown name throws with the request
    // unchanged.
    const seal::BookSeal *found = seal::findSeal(book, name);
    if (!found) {
        QStringList names;
        for (const seal::BookSeal &s : book)
            names << s.name;
        throw Problem({}, QStringLiteral("印影帳に '%1' がありません（%2）")
                              .arg(name, names.isEmpty() ? QStringLiteral("印影帳は空です")
                                                         : QStringLiteral("ある印影: ") + names.join(QStringLiteral(", "))));
    }
    // The date, a typed date text and the three no-flags are left alone. The fields set from here
    // on are overwritten, so options meant to win over the book have to be applied after this
    // call.
    r.upper = found->upper;
    r.lower = found->lower;
    r.upperFromBook = r.lowerFromBook = found->name;
    r.style = found->dateStyle;
    r.zeroSuppress = found->zeroSuppress;
    r.strokes = found->strokes;
    r.diameterMm = found->diameterMm;
}

std::vector<seal::BookSeal> loadSealBook(const QString &path) {
    try {
        return seal::readSealBook(path.isEmpty() ? platform::sealBookLocation(QStringLiteral("SEALDAY")) : path);
    } catch (const platform::PlatformError &e) {
        throw Problem(QStringLiteral("--seal-book"), e.message());
    }
}

exporting::OutputSize sizeFor(const SealRequest &r, exporting::OutputSize size) {
    // Only the diameter is replaced; whatever else the size carries passes through.
    if (r.diameterMm)
        size.diameterMm = *r.diameterMm;
    return size;
}

void writeSeal(const SealRequest &request, const QString &path, exporting::SealFormat format,
               const exporting::OutputSize &size, platform::Durability durability) {
    const exporting::OutputSize sized = sizeFor(request, size);
    seal::SealDocument document(seal::SealDocument::History::None);
    makeSeal(request, document);
    // The whole output is encoded in memory before anything is written, so a refused text leaves
    // an existing file at the path as it was.
    const QByteArray bytes = exporting::encodeSeal(format, document.picture(), document.steps(), sized);
    if (path == kStandardOutput) {
        // A short count or a failed flush both count as a failed write. The flush matters because
        // stdout is buffered, and a full disk or closed pipe may show up only there.
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
            std::fflush(stdout) != 0)
            throw Problem(QStringLiteral("--output"), QStringLiteral("標準出力: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                          WriteFailed);
        return;
    }
    try {
        exporting::writeFileAtomically(path, bytes, durability);
    } catch (const platform::PlatformError &e) {
        // One line on a terminal: the message, then the system's reason.
        throw Problem(QStringLiteral("--output"), QString(e.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")),
                      WriteFailed);
    }
}

} // namespace cli
