#include "commandline.h"

#include "batch.h"
#include "sealrequest.h"
#if SEALDAY_PDF_STAMPING
#include "pdfrequest.h"
#endif

#include "platform/product.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>

namespace cli {

namespace {
QString number(double v) { return QLocale::c().toString(v, 'g', 6); }

// "0|two-digit (default), 1|four-digit, ..."
QString styleHelp() {
    QStringList styles;
    for (int style = 0; style < datetext::styleNames().size(); ++style)
        styles << QStringLiteral("%1|%2").arg(style).arg(datetext::styleNames()[style]) +
                      (style == datetext::TwoDigitYear ? QStringLiteral(" (default)") : QString());
    return styles.join(QStringLiteral(", ")) + QLatin1Char('.');
}
} // namespace

bool opensWindow(const QStringList &arguments) {
    static const QStringList withValue = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                          "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                          "stylesheet", "qmljsdebugger"};
    static const QStringList alone = {"reverse", "widgetcount"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        if (!option.startsWith(QLatin1Char('-')) || option == QLatin1String("-"))
            return false;
        option.remove(0, option.startsWith(QLatin1String("--")) ? 2 : 1); // the toolkit takes both
        const QString name = option.section(QLatin1Char('='), 0, 0);
        if (alone.contains(name) && !option.contains(QLatin1Char('=')))
            continue;
        if (!withValue.contains(name))
            return false;
        if (!option.contains(QLatin1Char('=')) && ++i >= arguments.size())
            return false; // the value is missing
    }
    return true;
}

int runCommandLine(const QStringList &arguments, FILE *out, FILE *err, const QDate &today, bool progress) {
    using exporting::OutputSize;
    const QString diameterRange = QStringLiteral("%1〜%2").arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm));
    const QString dpiRange = QStringLiteral("%1〜%2").arg(OutputSize::kMinDpi).arg(OutputSize::kMaxDpi);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes date seal files without the window. With no arguments, sealday opens its window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Shows the version."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The file to write; its type from the extension: .bmp (the exact "
                                                   "238 x 238 bitmap), .png (transparent), .svg, .pdf. "
                                                   "'-' writes to standard output (with --format)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("The type, whatever the extension: bmp, png, svg or pdf."),
                                    QStringLiteral("TYPE"));
    const QCommandLineOption date(QStringLiteral("date"), QStringLiteral("The date (default today)."),
                                  QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption style(QStringLiteral("date-style"),
                                   styleHelp(),
                                   QStringLiteral("STYLE"));
    const QCommandLineOption zero(QStringLiteral("zero-suppress"), QStringLiteral("Blanks for the leading zeros of month and day."));
    const QCommandLineOption dateText(QStringLiteral("date-text"),
                                      QStringLiteral("Stamps this text instead of the date, as a hand-edited date field."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption upper(QStringLiteral("upper"), QStringLiteral("The upper text (default %1).").arg(seal::kDefaultUpperText), QStringLiteral("TEXT"));
    const QCommandLineOption lower(QStringLiteral("lower"), QStringLiteral("The lower text (default %1).").arg(seal::kDefaultLowerText), QStringLiteral("TEXT"));
    const QCommandLineOption noDate(QStringLiteral("no-date"), QStringLiteral("No date stamp."));
    const QCommandLineOption noUpper(QStringLiteral("no-upper"), QStringLiteral("No upper text."));
    const QCommandLineOption noLower(QStringLiteral("no-lower"), QStringLiteral("No lower text."));
    const QCommandLineOption diameter(QStringLiteral("diameter"),
                                      QStringLiteral("The ring's diameter in mm for PNG, SVG and PDF (%1-%2, default %3).")
                                          .arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm),
                                               number(OutputSize::kDefaultDiameterMm)),
                                      QStringLiteral("MM"));
    const QCommandLineOption dpi(QStringLiteral("dpi"), QStringLiteral("The PNG's resolution (%1-%2, default %3).")
                                     .arg(OutputSize::kMinDpi)
                                     .arg(OutputSize::kMaxDpi)
                                     .arg(OutputSize::kDefaultDpi),
                                 QStringLiteral("N"));
    const QCommandLineOption batch(QStringLiteral("batch"),
                                   QStringLiteral("A CSV file ('-': standard input) with a header row naming any of the "
                                                  "columns upper, lower, date, date_text, date_style, zero_suppress, "
                                                  "output: one seal a row"
#if SEALDAY_PDF_STAMPING
                                                  "; pdf, page, x, y: a row that names a PDF stamps it "
                                                  "(x, y in mm as --at) and writes NAME_押印.pdf"
#endif
                                                  "."),
                                   QStringLiteral("FILE.csv"));
    const QCommandLineOption outputDir(QStringLiteral("output-dir"),
                                       QStringLiteral("Where a batch's seals go (default the current folder)."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption encoding(QStringLiteral("encoding"),
                                      QStringLiteral("The batch file's encoding: utf-8 or cp932 (default: UTF-8 when the "
                                                     "file is valid UTF-8, else cp932, as Excel writes it)."),
                                      QStringLiteral("NAME"));
    parser.addOptions({help, version, output, format, date, style, zero, dateText, upper, lower, noDate, noUpper, noLower,
                       diameter, dpi, batch, outputDir, encoding});
#if SEALDAY_PDF_STAMPING
    const QCommandLineOption stampPdfOption(QStringLiteral("stamp-pdf"),
                                            QStringLiteral("Stamps the seal onto this PDF, as a stamp annotation added "
                                                           "after the file's own bytes; writes NAME_押印.pdf beside it "
                                                           "unless -o names the file."),
                                            QStringLiteral("IN.pdf"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("The page to stamp: a number, last or all (default 1)."),
                                  QStringLiteral("N"));
    const QCommandLineOption at(QStringLiteral("at"),
                                QStringLiteral("Where the seal's centre goes: X,Y in mm from the page's top-left corner "
                                               "as the page is seen, or top-left, top, top-right, left, centre, right, "
                                               "bottom-left, bottom, bottom-right (default top-right)."),
                                QStringLiteral("X,Y"));
    const QCommandLineOption margin(QStringLiteral("margin"),
                                    QStringLiteral("For a named place, mm from the page's edge to the ring (default 10)."),
                                    QStringLiteral("MM"));
    const QCommandLineOption flatten(QStringLiteral("flatten"),
                                     QStringLiteral("Draws the seal into the page's content instead of an annotation."));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("The PDF's password; '-' reads it from the first line of standard "
                                                     "input, which keeps it out of the process list."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption repair(QStringLiteral("repair"),
                                    QStringLiteral("A damaged PDF, to which nothing can be appended, is stamped into a "
                                                   "repaired copy under another name (never over the original)."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Stamps although that breaks the document's certification, or with "
                                                  "--flatten its signatures."));
    parser.addOptions({stampPdfOption, page, at, margin, flatten, password, repair, force});
#endif

    auto usage = [&](const QString &text) {
        say(err, text);
        say(err, QStringLiteral("See sealday --help."));
        return int(UsageError);
    };
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        say(out, parser.helpText());
        return Success;
    }
    if (parser.isSet(version)) {
        say(out, QStringLiteral("sealday %1").arg(platform::kVersion));
        return Success;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("余分な引数 '%1' があります").arg(parser.positionalArguments().front()));

    SealRequest request;
    request.date = today;
    if (parser.isSet(date)) {
        request.date = datetext::parseDate(parser.value(date)).value_or(QDate());
        if (!request.date.isValid())
            return usage(QStringLiteral("--date: '%1' は日付ではありません（%2）").arg(parser.value(date), datetext::acceptedDateForms()));
    }
    if (parser.isSet(style)) {
        const auto s = datetext::styleFromName(parser.value(style));
        if (!s)
            return usage(QStringLiteral("--date-style: '%1' は %2 のどれでもありません").arg(parser.value(style), styleChoices()));
        request.style = *s;
    }
    request.zeroSuppress = parser.isSet(zero);
    if (parser.isSet(dateText))
        request.dateText = parser.value(dateText);
    if (parser.isSet(upper))
        request.upper = parser.value(upper);
    if (parser.isSet(lower))
        request.lower = parser.value(lower);
    request.noDate = parser.isSet(noDate);
    request.noUpper = parser.isSet(noUpper);
    request.noLower = parser.isSet(noLower);

    exporting::OutputSize size;
    if (parser.isSet(diameter)) {
        const auto mm = exporting::parseDiameterMm(parser.value(diameter));
        if (!mm)
            return usage(QStringLiteral("--diameter: '%1' は %2 の数ではありません").arg(parser.value(diameter), diameterRange));
        size.diameterMm = *mm;
    }
    if (parser.isSet(dpi)) {
        const auto dots = exporting::parseDpi(parser.value(dpi));
        if (!dots)
            return usage(QStringLiteral("--dpi: '%1' は %2 の整数ではありません").arg(parser.value(dpi), dpiRange));
        size.dpi = *dots;
    }
    std::optional<exporting::SealFormat> chosen;
    if (parser.isSet(format)) {
        chosen = parseFormat(parser.value(format));
        if (!chosen)
            return usage(QStringLiteral("--format: '%1' は bmp、png、svg、pdf のどれでもありません").arg(parser.value(format)));
    }

#if SEALDAY_PDF_STAMPING
    PdfRequest pdf;
    if (parser.isSet(page))
        pdf.pages = parser.value(page);
    if (parser.isSet(at))
        pdf.at = parser.value(at);
    if (parser.isSet(margin)) {
        bool ok = false;
        pdf.marginMm = QLocale::c().toDouble(parser.value(margin).trimmed(), &ok);
        if (!ok || pdf.marginMm < 0 || pdf.marginMm > 1000)
            return usage(QStringLiteral("--margin: '%1' は 0 以上の mm の数ではありません").arg(parser.value(margin)));
    }
    pdf.flatten = parser.isSet(flatten);
    pdf.repair = parser.isSet(repair);
    pdf.force = parser.isSet(force);
    if (parser.isSet(password)) {
        pdf.password = parser.value(password);
        if (pdf.password == kStandardOutput) {
            if (parser.value(batch) == kStandardOutput)
                return usage(QStringLiteral("--password: 標準入力はバッチファイルが使っています"));
            char line[4096] = {};
            if (!std::fgets(line, sizeof line, stdin))
                return usage(QStringLiteral("--password: 標準入力に行がありません"));
            pdf.password = QString::fromUtf8(line);
            while (pdf.password.endsWith(QLatin1Char('\n')) || pdf.password.endsWith(QLatin1Char('\r')))
                pdf.password.chop(1);
        }
    }
    if (parser.isSet(stampPdfOption)) {
        if (parser.isSet(batch))
            return usage(QStringLiteral("--stamp-pdf: バッチでは PDF を pdf 列に書きます"));
        if (chosen && *chosen != exporting::SealFormat::Pdf)
            return usage(QStringLiteral("--format: 押印した PDF は PDF です"));
        pdf.input = parser.value(stampPdfOption);
        if (parser.isSet(output)) {
            pdf.output = parser.value(output);
            if (pdf.output == kStandardOutput)
                return usage(QStringLiteral("--output: 押印した PDF はファイルに書き出します（標準出力には書けません）"));
            const QString suffix = QFileInfo(pdf.output).suffix();
            if (!suffix.isEmpty() && suffix.compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
                return usage(QStringLiteral("--output: 押印した PDF は PDF として書き出します（.%1 ではなく .pdf の名前を）").arg(suffix));
        }
        if (const auto problem = stampPdf(request, pdf, size, err)) {
            say(err, problem->text());
            return problem->code;
        }
        return Success;
    }
    for (const QCommandLineOption *only : {&page, &at, &margin, &flatten, &password, &repair, &force})
        if (parser.isSet(*only) && !parser.isSet(batch))
            return usage(QStringLiteral("--%1: PDF に押印するときだけ使えます（--stamp-pdf か、pdf 列のある --batch と一緒に）")
                             .arg(only->names().front()));
#endif
    if (parser.isSet(batch)) {
        if (parser.isSet(output))
            return usage(QStringLiteral("--output: バッチの書き出し先は --output-dir で指定します"));
        BatchOptions options;
        options.csvPath = parser.value(batch);
        if (parser.isSet(outputDir))
            options.outputDir = parser.value(outputDir);
        options.defaults = request;
        options.format = chosen.value_or(exporting::SealFormat::Png);
        options.formatGiven = chosen.has_value();
        options.size = size;
        options.progress = progress;
#if SEALDAY_PDF_STAMPING
        options.pdf = pdf;
#endif
        if (parser.isSet(encoding)) {
            const auto named = parseEncoding(parser.value(encoding));
            if (!named)
                return usage(QStringLiteral("--encoding: '%1' は utf-8 でも cp932 でもありません").arg(parser.value(encoding)));
            options.encoding = *named;
        }
        return runBatch(options, err);
    }
    if (parser.isSet(outputDir))
        return usage(QStringLiteral("--output-dir: フォルダに書き出すのはバッチだけです（--batch と一緒に）"));
    if (parser.isSet(encoding))
        return usage(QStringLiteral("--encoding: 文字コードを指定するのはバッチファイルだけです（--batch と一緒に）"));
    if (!parser.isSet(output))
        return usage(QStringLiteral("--output: 印影の書き出し先を指定してください（-o seal.png）。または --batch を"));
    const QString path = parser.value(output);
    if (path == kStandardOutput && !chosen)
        return usage(QStringLiteral("--output: '-' は標準出力に書き出します。種類を --format で指定してください"));
    if (!chosen)
        chosen = exporting::formatFromExtension(path);
    if (!chosen)
        return usage(QStringLiteral("--output: '%1' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）").arg(path));
    if (const auto problem = writeSeal(request, path, *chosen, size)) {
        say(err, problem->text());
        return problem->code;
    }
    return Success;
}

} // namespace cli
