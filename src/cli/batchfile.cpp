/*
 * Turns the batch file's bytes into something rows can be read from twice. openInput() yields a
 * seekable file, scanFile() reads it to the end to reject broken CSV and choose the encoding, and
 * after the caller rewinds it readHeader() maps column names to indexes. decodeCell() then turns
 * cells into text under the chosen encoding. Problems found here are thrown before any seal is
 * made, apart from a cell that does not decode, which decodeCell() answers with nothing.
 */
#include "batchfile.h"

#include "options.h"
#include "platform/cp932.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Decoding puts U+FFFD in place of bad bytes, so they do not survive the round trip: a lone 0x82
// comes back as EF BF BD.
bool validUtf8(const QByteArray &bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

// Standard input into a temporary file, so that it can be read twice in
// bounded memory like any other; what failed, and where, when it could not.
std::optional<QString> spool(FILE *in, QTemporaryFile &copy) {
    const auto spoolFailed = [&copy] {
        return QStringLiteral("標準入力を一時ファイル %1 に書き込めません: %2")
            .arg(QDir::toNativeSeparators(copy.fileName().isEmpty() ? copy.fileTemplate() : copy.fileName()),
                 platform::fileFailure(copy));
    };
    // Cleared before each step so that an error left by an earlier call is not given as the reason
    // for this one.
    platform::clearSystemError();
    if (!copy.open())
        return spoolFailed();
    QFile input;
    if (!input.open(in, QIODevice::ReadOnly))
        return QStringLiteral("標準入力を読めません: %1").arg(input.errorString());
    QByteArray chunk;
    while (!(chunk = input.read(64 * 1024)).isEmpty()) {
        platform::clearSystemError();
        if (copy.write(chunk) != chunk.size())
            return spoolFailed();
    }
    platform::clearSystemError();
    // Flushing brings out a write error still hidden by the buffer, and the seek lets scanFile()
    // start at the first byte.
    if (!copy.flush() || !copy.seek(0))
        return spoolFailed();
    return std::nullopt;
}

} // namespace

// Anything but Cp932 is read as UTF-8, Detect included, so scanFile() has to settle the encoding
// first.
std::optional<QString> decodeCell(const QByteArray &bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Cp932)
        return platform::cp932::decode(bytes);
    if (!validUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString encodingName(TextEncoding encoding) {
    return encoding == TextEncoding::Cp932 ? QStringLiteral("cp932") : QStringLiteral("utf-8");
}

std::optional<TextEncoding> parseEncoding(const QString &text) {
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return TextEncoding::Utf8;
    if (name == QLatin1String("cp932") || name == QLatin1String("shift_jis") || name == QLatin1String("sjis"))
        return TextEncoding::Cp932;
    return std::nullopt;
}

// Returns one of the caller's two objects, so both must outlive the reading; runBatch() also
// compares addresses to learn which it got.
QFile &openInput(const BatchOptions &options, QTemporaryFile &spooled, QFile &named) {
    if (options.csvPath == kStandardOutput) {
        if (const auto reason = spool(stdin, spooled))
            throw Problem(QStringLiteral("--batch"), *reason, WriteFailed);
        return spooled;
    }
    named.setFileName(platform::fileSystemPath(options.csvPath));
    if (!QFileInfo(named.fileName()).isFile() || !named.open(QIODevice::ReadOnly))
        throw Problem(QStringLiteral("--batch"), QStringLiteral("%1 を開けません").arg(options.csvPath));
    return named;
}

TextEncoding scanFile(QIODevice &file, TextEncoding given, size_t &records) {
    CsvStream check(file);
    // The first line of each kind: UTF-8 text that is more than ASCII, and
    // bytes that are no UTF-8 (CP932, as Excel writes it).
    qint64 firstUtf8 = 0, firstOther = 0;
    records = 0;
    while (const auto record = check.next()) {
        ++records;
        for (const QByteArray &field : *record) {
            const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return uchar(c) < 0x80; });
            // ASCII bytes read the same in both encodings and tell nothing.
            if (ascii)
                continue;
            qint64 &first = validUtf8(field) ? firstUtf8 : firstOther;
            if (!first)
                first = check.line();
        }
    }
    // next() also ends on broken CSV, so the end of the loop alone does not mean the file was
    // sound.
    if (!check.error().isEmpty())
        throw Problem(QStringLiteral("--batch"), check.error());
    if (check.hadUtf8Bom() && given == TextEncoding::Cp932)
        throw Problem(QStringLiteral("--encoding"),
                      QStringLiteral("cp932 と指定されていますが、このファイルは UTF-8 です（先頭に UTF-8 の印 BOM があります）"));
    // A given encoding also skips the mixture check; cells that do not fit it are refused row by
    // row in Batch::decode().
    if (given != TextEncoding::Detect)
        return given;
    // Two exports joined, or one cell typed elsewhere: the file is neither,
    // and guessing would stamp garbled text.
    if (firstUtf8 && firstOther)
        throw Problem(QStringLiteral("--batch"), QStringLiteral("UTF-8 の行（line %1）と CP932 の行（line %2）が混在しています。"
                                                                "一つのエンコーディングで保存し直すか、--encoding で指定してください")
                                                     .arg(firstUtf8)
                                                     .arg(firstOther));
    // A file of plain ASCII has neither and counts as UTF-8.
    return firstOther ? TextEncoding::Cp932 : TextEncoding::Utf8;
}

std::map<QString, size_t> readHeader(CsvStream &rows, TextEncoding encoding) {
    const std::optional<CsvStream::Record> header = rows.next();
    if (!header)
        throw Problem(QStringLiteral("--batch"), QStringLiteral("見出しの行がありません"));
    if (rows.tooLarge())
        throw Problem(QStringLiteral("--batch"), QStringLiteral("line %1: 見出しの行が大きすぎます").arg(rows.line()));
    const QStringList known = batchColumns();
    std::map<QString, size_t> column;
    for (size_t i = 0; i < header->size(); ++i) {
        // The fallback's replacement characters are only for the message: such a name matches no
        // known column and is refused below.
        const QString given = decodeCell((*header)[i], encoding).value_or(QString::fromUtf8((*header)[i]));
        const QString name = given.trimmed().toLower();
        if (!known.contains(name))
            throw Problem(QStringLiteral("--batch"),
                          QStringLiteral("列 '%1' は使えません（使える列: %2）").arg(given, known.join(QStringLiteral(", "))));
        // When a name appears twice, the later column wins: 'seal,x,seal' leaves seal at 2.
        column[name] = i;
    }
    return column;
}

void checkOutputFolder(const QString &outputDir) {
    const QFileInfo folder(platform::fileSystemPath(outputDir));
    if (!folder.exists())
        throw Problem(QStringLiteral("--output-dir"), QStringLiteral("フォルダ %1 がありません").arg(outputDir));
    if (!folder.isDir())
        throw Problem(QStringLiteral("--output-dir"),
                      QStringLiteral("%1 はフォルダではありません").arg(QDir::toNativeSeparators(outputDir)));
}

} // namespace cli
