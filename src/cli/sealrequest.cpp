#include "sealrequest.h"

#include "platform/console.h"

#include "export/savefile.h"
#include "platform/error.h"
#include "seal/sealdocument.h"

#include <cerrno>
#include <cstring>

namespace cli {

QString styleChoices() {
    const QStringList &names = datetext::styleNames();
    return QStringLiteral("0-%1, %2 or %3")
        .arg(names.size() - 1)
        .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.back());
}

std::optional<bool> parseFlag(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no"))
        return false;
    return std::nullopt;
}

std::optional<exporting::SealFormat> parseFormat(const QString &text) {
    return exporting::formatFromExtension(QStringLiteral("x.") + text.trimmed());
}

QString stampedDateText(const SealRequest &r) {
    if (r.noDate)
        return {};
    if (r.dateText)
        return *r.dateText;
    return datetext::buildDateText(r.date.year(), r.date.month(), r.date.day(), r.style, r.zeroSuppress ? 1 : 0)
        .value_or(QString());
}

std::optional<Problem> makeSeal(const SealRequest &r, seal::SealDocument &document) {
    // Texts no installed font can draw are refused before anything is drawn.
    const std::pair<bool, std::pair<const char *, const QString *>> given[] = {
        {!r.noDate && r.dateText, {"--date-text", r.dateText ? &*r.dateText : nullptr}},
        {!r.noUpper, {"--upper", &r.upper}},
        {!r.noLower, {"--lower", &r.lower}}};
    for (const auto &[used, option] : given) {
        if (!used)
            continue;
        if (const auto missing = seal::undrawableCharacter(*option.second))
            return Problem{QString::fromLatin1(option.first), seal::undrawableMessage(*missing)};
    }
    if (!r.noDate)
        document.stampDate(stampedDateText(r));
    const std::pair<bool, std::pair<seal::TextField, const QString *>> texts[] = {
        {r.noUpper, {seal::TextField::Upper, &r.upper}}, {r.noLower, {seal::TextField::Lower, &r.lower}}};
    for (const auto &[skip, field] : texts) {
        if (skip)
            continue;
        if (document.stampText(field.first, *field.second).result == seal::StampResult::Refused)
            return Problem{field.first == seal::TextField::Upper ? QStringLiteral("--upper") : QStringLiteral("--lower"),
                           seal::kRefusedText};
    }
    return std::nullopt;
}

std::optional<Problem> writeSeal(const SealRequest &request, const QString &path, exporting::SealFormat format,
                                 const exporting::OutputSize &size, platform::Durability durability) {
    seal::SealDocument document(seal::SealDocument::History::None);
    if (auto problem = makeSeal(request, document))
        return problem;
    const QByteArray bytes = exporting::encodeSeal(format, document.picture(), document.steps(), size);
    if (path == kStandardOutput) {
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
            std::fflush(stdout) != 0)
            return Problem{QStringLiteral("--output"), QStringLiteral("標準出力: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                           WriteFailed};
        return std::nullopt;
    }
    try {
        exporting::writeFileAtomically(path, bytes, durability);
    } catch (const platform::PlatformError &e) {
        // One line on a terminal: the message, then the system's reason.
        return Problem{QStringLiteral("--output"), QString(e.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")),
                       WriteFailed};
    }
    return std::nullopt;
}

void say(FILE *stream, const QString &text) {
    platform::writeText(stream, text + QLatin1Char('\n'));
    std::fflush(stream);
}

} // namespace cli
