/*
 * Turns the argument list into one command and runs it in two stages. First the arguments are
 * parsed and checked, and the values are copied into a closure; then that closure does the work
 * and its result becomes the exit code. The readers fill plain request structs, with seal and size
 * shared by several commands, and they report a bad value by throwing a Usage that names the
 * option. Because the checks come before the closure is called, a mistyped option is refused
 * before a seal is written or a document stamped.
 */
#include "commandline.h"

#include "batch.h"
#include "officerequest.h"
#include "options.h"
#include "pdfrequest.h"
#include "trust.h"

#include "platform/product.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <functional>

namespace cli {

// Walks the arguments after the program's name and gives up at the first that is not a window
// option. With "-platform xcb", the name is on the list of those taking a value and holds no '=',
// so the index steps over "xcb" and the loop ends with true. "--style=fusion" carries its value
// and uses one argument. No arguments at all gives true.
bool opensWindow(const QStringList &arguments) {
    static const QStringList withValue = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                          "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                          "stylesheet", "qmljsdebugger"};
    static const QStringList alone = {"reverse", "widgetcount"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        // A bare "-" is refused along with ordinary words: it stands for a standard stream on the
        // command line and is no option name.
        if (!option.startsWith(QLatin1Char('-')) || option == QLatin1String("-"))
            return false;
        option.remove(0, option.startsWith(QLatin1String("--")) ? 2 : 1); // the toolkit takes both
        const QString name = option.section(QLatin1Char('='), 0, 0);
        // A switch written with '=', such as "-reverse=1", is not skipped here and then fails the
        // lookup below, so it does not open the window.
        if (alone.contains(name) && !option.contains(QLatin1Char('=')))
            continue;
        if (!withValue.contains(name))
            return false;
        if (!option.contains(QLatin1Char('=')) && ++i >= arguments.size())
            return false; // the value is missing
    }
    return true;
}

namespace {

using exporting::OutputSize;

// Six significant digits in the C locale, so the limits in messages read the same on any desktop;
// 150.0 becomes "150".
QString number(double v) { return QLocale::c().toString(v, 'g', 6); }

// Bad options: the message, then where to read more.
struct Usage : Problem {
    // An empty option is used for errors that belong to no single option, such as a parser failure
    // or an extra argument.
    explicit Usage(const QString &option, const QString &why) : Problem(option, why) {}
};

// What the options say, each value parsed once.
struct Given {
    // These start from the defaults of their own types; a reader overwrites a member when its
    // option was given, so an absent option leaves the default standing.
    SealRequest seal;
    OutputSize size;
    std::optional<exporting::SealFormat> format;
    PdfRequest pdf;
    BatchOptions batch;
};

// Lets the readers ask for options by plain C strings. It keeps a reference, so the parser must
// outlive it, and answers mean something only after parse() has run. value() gives the last of
// several occurrences, values() gives them all in order, and given() tells an option left out from
// one given an empty value.
class Options {
public:
    explicit Options(const QCommandLineParser &parser) : m_parser(parser) {}
    bool isSet(const char *name) const { return m_parser.isSet(QLatin1String(name)); }
    QString value(const char *name) const { return m_parser.value(QLatin1String(name)); }
    QStringList values(const char *name) const { return m_parser.values(QLatin1String(name)); }
    std::optional<QString> given(const char *name) const {
        return isSet(name) ? std::optional(value(name)) : std::nullopt;
    }

private:
    const QCommandLineParser &m_parser;
};

// Builds the seal in layers: today's date, then the book's seal, then the single options, so a
// later layer overrides an earlier one. The order matters: applying the book last would undo what
// the user typed.
SealRequest readSeal(const Options &o, const QDate &today) {
    SealRequest request;
    request.date = today;
    // The seal book's seal first: the other options change it.
    if (o.isSet("seal")) {
        const auto book = loadSealBook(o.value("seal-book"));
        try {
            applyBookSeal(request, book, o.value("seal"));
        } catch (const Problem &problem) {
            throw Usage(QStringLiteral("--seal"), problem.why);
        }
    }
    // A diameter held by the request is dropped when --diameter is given, so that the size parsed
    // by readSize is not competing with the book seal's own.
    if (o.isSet("diameter"))
        request.diameterMm.reset();
    // The options go through the same setter as the batch columns, under the first column name the
    // table lists for them. "seal" is left out because it was applied above. An option that takes
    // no value is passed as "1".
    for (const OptionSpec &spec : optionTable()) {
        if (spec.group != OptionGroup::Seal || spec.columns.isEmpty() || !o.isSet(spec.name) ||
            QLatin1String(spec.name) == QLatin1String("seal"))
            continue;
        const QString value = spec.valueName ? o.value(spec.name) : QStringLiteral("1");
        try {
            setSealValue(request, spec.columns.front(), value);
        } catch (const Problem &problem) {
            // The setter's problem is thrown again under the option's name, since the user typed
            // an option and not a column.
            throw Usage(QStringLiteral("--") + QLatin1String(spec.name), problem.why);
        }
    }
    // Assigned whether or not the option was given, so after this line the three flags depend on
    // the options alone, whatever the book or the loop had set.
    request.noDate = o.isSet("no-date");
    request.noUpper = o.isSet("no-upper");
    request.noLower = o.isSet("no-lower");
    return request;
}

OutputSize readSize(const Options &o) {
    OutputSize size;
    if (const auto v = o.given("diameter")) {
        const auto mm = exporting::parseDiameterMm(*v);
        if (!mm)
            throw Usage(QStringLiteral("--diameter"), QStringLiteral("'%1' は %2〜%3 の数ではありません")
                                                          .arg(*v, number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm)));
        size.diameterMm = *mm;
    }
    if (const auto v = o.given("dpi")) {
        const auto dots = exporting::parseDpi(*v);
        if (!dots)
            throw Usage(QStringLiteral("--dpi"), QStringLiteral("'%1' は %2〜%3 の整数ではありません")
                                                     .arg(*v)
                                                     .arg(OutputSize::kMinDpi)
                                                     .arg(OutputSize::kMaxDpi));
        size.dpi = *dots;
    }
    return size;
}

QString readPassword(const Options &o, const QString &option = QStringLiteral("--password")) {
    // The flag says whether the batch list was also given as "-", in which case both would want
    // standard input.
    return readStandardInputLine(option, o.value("batch") == kStandardOutput);
}

// Reads the PDF settings in an order that matters at the end: the signing key takes copies of the
// time stamp settings, so those must be complete before it is read. The timeout and trust options
// are refused without --tsa, as is --tsa-optional.
PdfRequest readPdf(const Options &o) {
    PdfRequest pdf;
    if (const auto v = o.given("page")) {
        const auto choice = parsePageChoice(*v);
        if (!choice)
            throw Usage(QStringLiteral("--page"), pageChoiceProblem(*v));
        pdf.pages = *choice;
    }
    // Places given by the user replace the default list instead of adding to it; several --at
    // options then fill it in the order typed.
    if (o.isSet("at"))
        pdf.at.clear();
    for (const QString &v : o.values("at")) {
        const auto place = parsePlace(v);
        if (!place)
            throw Usage(QStringLiteral("--at"), QStringLiteral("'%1' は %2 のどれでもありません").arg(v, placeChoices()));
        pdf.at.push_back(*place);
    }
    pdf.author = o.value("author");
    pdf.allowEmpty = o.isSet("allow-empty");
    if (const auto v = o.given("margin")) {
        const auto mm = parseMillimetres(*v);
        // Both ends are allowed: 0 and 1000 pass.
        if (!mm || *mm < 0 || *mm > 1000)
            throw Usage(QStringLiteral("--margin"), QStringLiteral("'%1' は 0 以上の mm の数ではありません").arg(*v));
        pdf.marginMm = *mm;
    }
    pdf.flatten = o.isSet("flatten");
    pdf.repair = o.isSet("repair");
    pdf.force = o.isSet("force");
    pdf.fit = o.isSet("fit");
    // "-" as the password means a line is read from standard input, so the password need not
    // appear among the arguments. Any other text is the password itself.
    if (const auto v = o.given("password"))
        pdf.password = *v == kStandardOutput ? readPassword(o) : *v;
    pdf.timeStampUrl = o.value("tsa");
    pdf.timeStampOptional = o.isSet("tsa-optional");
    if (const auto v = o.given("tsa-timeout")) {
        bool number = false;
        const int seconds = v->trimmed().toInt(&number);
        // toInt gives 0 and clears the flag for text that is no integer. The range keeps the
        // product below small: 600 seconds become 600000 milliseconds, far inside an int.
        if (!number || seconds < 1 || seconds > 600)
            throw Usage(QStringLiteral("--tsa-timeout"), QStringLiteral("'%1' は 1 から 600 までの秒数ではありません").arg(*v));
        pdf.timeStampTimeoutMs = seconds * 1000;
    }
    if (o.isSet("tsa")) {
        // The authority is trusted as --verify trusts it: the system's
        // certificates, the user's added ones and those --tsa-trust names.
        pdf.timeStampTrustedPem = userTrustedPem();
        if (const auto pem = o.given("tsa-trust")) {
            QFile file(platform::fileSystemPath(*pem));
            if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
                throw Usage(QStringLiteral("--tsa-trust"), QStringLiteral("証明書のファイル %1 を開けません").arg(*pem));
            // The newline keeps the last line of the certificates before it apart from the first
            // line of this file, should the former not end with one; joined, the two PEM markers
            // would be unreadable.
            pdf.timeStampTrustedPem += '\n' + file.readAll();
        }
    }
    for (const char *name : {"tsa-timeout", "tsa-trust"})
        if (o.isSet(name) && !o.isSet("tsa"))
            throw Usage(QStringLiteral("--") + QLatin1String(name), QStringLiteral("時刻認証局を --tsa で指定してください"));
    if (const auto key = o.given("sign")) {
        pdf.signing = readSigningKey(*key, QStringLiteral("--sign"), o.value("batch") == kStandardOutput);
        // Copies, not references: a change made to the PDF request after this point does not reach
        // the signing request.
        pdf.signing->timeStampUrl = pdf.timeStampUrl;
        pdf.signing->timeStampOptional = pdf.timeStampOptional;
        pdf.signing->timeStampTimeoutMs = pdf.timeStampTimeoutMs;
        pdf.signing->timeStampTrustedPem = pdf.timeStampTrustedPem;
    } else if (o.isSet("tsa") && !o.isSet("batch")) {
        // A batch may give --tsa without --sign, because its rows can name their keys in a column
        // of their own.
        throw Usage(QStringLiteral("--tsa"), QStringLiteral("時刻認証は署名に付けます（--sign と一緒に）"));
    }
    if (o.isSet("tsa-optional") && !o.isSet("tsa"))
        throw Usage(QStringLiteral("--tsa-optional"), QStringLiteral("時刻認証局を --tsa で指定してください"));
    pdf.input = o.value("stamp-pdf");
    pdf.output = o.value("output");
    return pdf;
}

// Used by all commands but --stamp-office. The PDF settings are read even for --verify and
// --list-stamps, which take their password from them, so a bad value in any of these options is
// reported whichever command follows.
Given readOptions(const Options &o, const QDate &today) {
    Given given;
    given.seal = readSeal(o, today);
    given.size = readSize(o);
    if (const auto v = o.given("format")) {
        given.format = parseFormat(*v);
        if (!given.format)
            throw Usage(QStringLiteral("--format"), QStringLiteral("'%1' は bmp、png、svg、pdf のどれでもありません").arg(*v));
    }
    given.pdf = readPdf(o);
    return given;
}

// --stamp-pdf: where its output may go.
void checkStampOptions(const Options &o, const Given &given) {
    if (o.isSet("batch"))
        throw Usage(QStringLiteral("--stamp-pdf"), QStringLiteral("バッチでは PDF を pdf 列に書きます"));
    if (given.format && *given.format != exporting::SealFormat::Pdf)
        throw Usage(QStringLiteral("--format"), QStringLiteral("押印した PDF は PDF です"));
    const QString &output = given.pdf.output;
    if (output == kStandardOutput)
        throw Usage(QStringLiteral("--output"), QStringLiteral("押印した PDF はファイルに書き出します（標準出力には書けません）"));
    const QString suffix = QFileInfo(output).suffix();
    // A name without a suffix passes, and so does an output left out, whose suffix is empty too.
    // The comparison ignores case, so "form.PDF" is accepted.
    if (!suffix.isEmpty() && suffix.compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        throw Usage(QStringLiteral("--output"), QStringLiteral("押印した PDF は PDF として書き出します（.%1 ではなく .pdf の名前を）").arg(suffix));
}

// --stamp-pdf: the seal where --page and --at say, or each --place with its own seal.
std::vector<PdfSeal> sealsToStamp(const Options &o, const Given &given) {
    // Without --place there is a single entry, and its PDF request carries all the pages and
    // places.
    if (!o.isSet("place"))
        return {PdfSeal{given.seal, given.pdf}};
    if (o.isSet("at") || o.isSet("page"))
        throw Usage(QStringLiteral("--place"), QStringLiteral("--place と --page、--at は一緒に使えません"));
    std::optional<std::vector<seal::BookSeal>> book; // read when a place names a seal
    std::vector<PdfSeal> seals;
    for (const QString &value : o.values("place")) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        // The first colon ends the page part and must have something before it. In "1:150,40:課長"
        // the pages come from "1", and "150,40:課長" is left for the place and seal.
        const auto pages = colon > 0 ? parsePageChoice(value.left(colon)) : std::nullopt;
        if (!pages)
            throw Usage(QStringLiteral("--place"), QStringLiteral("'%1' はページ:位置[:印影] ではありません（例 1:150,40:課長）").arg(value));
        QString where = value.mid(colon + 1);
        // Starts from the common seal and settings afresh, so a book seal applied to one --place
        // does not carry over to the next.
        PdfSeal one{given.seal, given.pdf};
        one.pdf.pages = *pages;
        // The seal is what follows the last colon when that names one of the
        // book's and what comes before it is a place (field names may hold colons).
        std::optional<QString> unknownSeal; // why the last part names no seal, when it could have
        // A colon at the very start or end of the rest cannot separate a place from a seal name,
        // so the text is then taken as a place alone. "150,40" has no colon and also skips this,
        // without the book being loaded.
        if (const qsizetype last = where.lastIndexOf(QLatin1Char(':')); last > 0 && last + 1 < where.size()) {
            if (!book)
                book = loadSealBook(o.value("seal-book"));
            const QString name = where.mid(last + 1);
            if (parsePlace(where.left(last))) {
                if (seal::findSeal(*book, name)) {
                    applyBookSeal(one.seal, *book, name);
                    if (o.isSet("diameter"))
                        one.seal.diameterMm.reset();
                    where = where.left(last);
                } else {
                    // The name is known to be missing from the book; the call is made for the
                    // reason it throws. That reason is kept, not reported at once, because the
                    // whole text may still be a field name containing colons.
                    try {
                        applyBookSeal(one.seal, *book, name);
                    } catch (const Problem &problem) {
                        unknownSeal = problem.why;
                    }
                }
            }
        }
        std::optional<Place> place = parsePlace(where);
        if (!place && unknownSeal) // "1:150,40:社長": a place, and a seal the book lacks
            throw Usage(QStringLiteral("--place"), *unknownSeal);
        if (!place)
            throw Usage(QStringLiteral("--place"), QStringLiteral("'%1' は %2 のどれでもありません").arg(where, placeChoices()));
        // "field:部長:社長" may be a field of that name: known when the document is read.
        place->unknownSeal = unknownSeal;
        // The single place replaces the default ones copied from the common settings.
        one.pdf.at = {*place};
        seals.push_back(one);
    }
    return seals;
}

// Repackages the parsed options as defaults for the rows. Whether format and diameter were typed
// is recorded beside their values, so that PNG by default can be told from PNG by request.
BatchOptions batchOptions(const Options &o, const Given &given, bool progress) {
    if (o.isSet("output"))
        throw Usage(QStringLiteral("--output"), QStringLiteral("バッチの書き出し先は --output-dir で指定します"));
    BatchOptions options;
    options.csvPath = o.value("batch");
    if (o.isSet("output-dir"))
        options.outputDir = o.value("output-dir");
    options.defaults = given.seal;
    options.format = given.format.value_or(exporting::SealFormat::Png);
    options.formatGiven = given.format.has_value();
    options.size = given.size;
    options.diameterGiven = o.isSet("diameter");
    options.sealBook = o.value("seal-book");
    options.progress = progress;
    options.pdf = given.pdf;
    options.pdf.output.clear();
    if (const auto v = o.given("encoding")) {
        const auto named = parseEncoding(*v);
        if (!named)
            throw Usage(QStringLiteral("--encoding"), QStringLiteral("'%1' は utf-8 でも cp932 でもありません").arg(*v));
        options.encoding = *named;
    }
    return options;
}

// -o: the one seal's file and its type.
std::pair<QString, exporting::SealFormat> singleOutput(const Options &o, const Given &given) {
    if (o.isSet("output-dir"))
        throw Usage(QStringLiteral("--output-dir"), QStringLiteral("フォルダに書き出すのはバッチだけです（--batch と一緒に）"));
    if (o.isSet("encoding"))
        throw Usage(QStringLiteral("--encoding"), QStringLiteral("文字コードを指定するのはバッチファイルだけです（--batch と一緒に）"));
    if (!o.isSet("output"))
        throw Usage(QStringLiteral("--output"), QStringLiteral("印影の書き出し先を指定してください（-o seal.png）。または --batch を"));
    const QString path = o.value("output");
    // "-" has no extension to judge by, so the type must be stated.
    if (path == kStandardOutput && !given.format)
        throw Usage(QStringLiteral("--output"), QStringLiteral("'-' は標準出力に書き出します。種類を --format で指定してください"));
    // A stated format wins over the extension: "-o seal.png --format svg" writes SVG under that
    // name.
    const auto format = given.format ? given.format : exporting::formatFromExtension(path);
    if (!format)
        throw Usage(QStringLiteral("--output"), QStringLiteral("'%1' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）").arg(path));
    return {path, *format};
}

// The command the options ask for, ready to run; throws Usage.
std::function<int()> chooseCommand(const Options &o, const QDate &today, bool progress, FILE *out, FILE *err) {
    if (o.isSet("stamp-office")) {
        // Collects the options in use so that readOfficeRequest can refuse those with no meaning
        // for Office documents. This branch comes before readOptions, so the PDF settings and
        // format are not parsed for it.
        QStringList named;
        for (const OptionSpec &spec : optionTable())
            if (o.isSet(spec.name))
                named << QLatin1String(spec.name);
        return [office = readOfficeRequest(named, o.value("stamp-office"), o.values("at"), o.value("output"), o.value("author")),
                seal = readSeal(o, today), size = readSize(o), err] {
            stampOffice(seal, office, size, err);
            return int(Success);
        };
    }
    const Given given = readOptions(o, today);
    if (o.isSet("stamp-pdf")) {
        checkStampOptions(o, given);
        return [seals = sealsToStamp(o, given), size = given.size, err] {
            stampPdf(seals, size, err);
            return int(Success);
        };
    }
    if (o.isSet("verify")) {
        // Works from a list of what is allowed, so an option newly added to the table is refused
        // with --verify until it is named here.
        for (const OptionSpec &spec : optionTable())
            if (o.isSet(spec.name) && !QStringList{"verify", "password", "trust", "offline"}.contains(QLatin1String(spec.name)))
                throw Usage(QStringLiteral("--") + QLatin1String(spec.name),
                            QStringLiteral("--verify と一緒には使えません（--password、--trust と --offline だけが使えます）"));
        // The same trust as the PDF window's: the certificates the user
        // added there, and those --trust names.
        QByteArray trusted = userTrustedPem();
        if (const auto pem = o.given("trust")) {
            QFile file(platform::fileSystemPath(*pem));
            if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
                throw Usage(QStringLiteral("--trust"), QStringLiteral("証明書のファイル %1 を開けません").arg(*pem));
            trusted += '\n' + file.readAll();
        }
        return [input = o.value("verify"), password = given.pdf.password, trusted, offline = o.isSet("offline"), out] {
            // The exit code is the verification's own result, where the stamping and listing
            // commands return Success or throw.
            return verifySignatures(input, password, trusted, offline, out);
        };
    }
    // Reached only without --verify, which has returned above.
    for (const char *name : {"trust", "offline"})
        if (o.isSet(name))
            throw Usage(QStringLiteral("--") + QLatin1String(name), QStringLiteral("--verify と一緒に使います"));
    if (o.isSet("list-stamps")) {
        for (const OptionSpec &spec : optionTable())
            if (o.isSet(spec.name) && QLatin1String(spec.name) != QLatin1String("list-stamps") &&
                QLatin1String(spec.name) != QLatin1String("password"))
                throw Usage(QStringLiteral("--") + QLatin1String(spec.name),
                            QStringLiteral("--list-stamps と一緒には使えません（--password だけが使えます）"));
        return [input = o.value("list-stamps"), password = given.pdf.password, out] {
            // The suffix alone decides which reader gets the file; the password matters only to
            // the PDF one.
            if (isOfficeDocument(input))
                listOfficeStamps(input, out);
            else
                listStamps(input, password, userTrustedPem(), out);
            return int(Success);
        };
    }
    // --stamp-pdf has already returned, so a PDF option found here is useful only to a batch.
    // Without this check it would be silently ignored when a single seal is written.
    for (const OptionSpec &spec : optionTable())
        if (spec.group == OptionGroup::Pdf && o.isSet(spec.name) && !o.isSet("batch"))
            throw Usage(QStringLiteral("--") + QLatin1String(spec.name),
                        QStringLiteral("PDF に押印するときだけ使えます（--stamp-pdf か、pdf 列のある --batch と一緒に）"));
    if (o.isSet("batch"))
        return [options = batchOptions(o, given, progress), err] { return runBatch(options, err); };
    return [given, output = singleOutput(o, given)] {
        writeSeal(given.seal, output.first, output.second, given.size);
        return int(Success);
    };
}

// An empty value name tells Qt that the option is a switch. A short name is put before the long
// one as a one-letter name, giving "-o" next to "--output".
void addOptions(QCommandLineParser &parser) {
    for (const OptionSpec &spec : optionTable()) {
        QStringList names{QLatin1String(spec.name)};
        if (spec.shortName)
            names.prepend(QString(QLatin1Char(spec.shortName)));
        parser.addOption(QCommandLineOption(names, spec.help, spec.valueName ? QLatin1String(spec.valueName) : QString()));
    }
}

} // namespace

// The two try blocks separate mistakes in the options from failures of the work: only the first
// adds the hint about --help. Usage must be caught before Problem, its base, or the hint and
// UsageError would be lost.
int runCommandLine(const QStringList &arguments, FILE *out, FILE *err, const QDate &today, bool progress) {
    // Qt's parser speaks Japanese too, as every other message does, on any desktop.
    QTranslator qtMessages;
    // Loaded before parsing, since errorText() is translated when it is produced. If the
    // translation is not found, Qt's messages stay in their source language. The translator is
    // local and is uninstalled when the function returns.
    if (qtMessages.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtMessages);
    QCommandLineParser parser;
    addOptions(parser);
    const Options options(parser);
    std::function<int()> command;
    try {
        // parse() reports failure by its return value, whereas process() would print and exit by
        // itself, past the given streams and exit codes.
        if (!parser.parse(arguments))
            throw Usage({}, parser.errorText());
        // Help and version are answered before extra arguments are checked, so "--help x" still
        // prints the help; an unknown option fails in parse() first.
        if (options.isSet("help")) {
            say(out, helpText());
            return Success;
        }
        if (options.isSet("version")) {
            say(out, QStringLiteral("sealday %1").arg(platform::kVersion));
            return Success;
        }
        if (!parser.positionalArguments().isEmpty())
            throw Usage({}, QStringLiteral("余分な引数 '%1' があります").arg(parser.positionalArguments().front()));
        command = chooseCommand(options, today, progress, out, err);
    } catch (const Usage &usage) {
        say(err, usage.text());
        say(err, QStringLiteral("使い方は sealday --help で表示されます。"));
        return UsageError;
    } catch (const Problem &problem) {
        say(err, problem.text());
        return problem.code;
    }
    try {
        return command();
    } catch (const Problem &problem) {
        say(err, problem.text());
        return problem.code;
    }
}

} // namespace cli
