#pragma once

// Reading a batch file: its encoding, its header, its cells.
#include "batch.h"
#include "csvstream.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <map>
#include <optional>

namespace cli {

// A cell's bytes as text of `encoding`; nothing when they are no text of it.
std::optional<QString> decodeCell(const QByteArray &bytes, TextEncoding encoding);
// The encoding as --encoding names it.
QString encodingName(TextEncoding encoding);

// The batch file, opened: standard input goes into `spooled` first. Throws Problem.
QFile &openInput(const BatchOptions &options, QTemporaryFile &spooled, QFile &named);
// A file that is not CSV somewhere makes no seal at all: the file is read
// through once (in bounded memory), counting its rows for the progress line
// and telling its encoding. Throws Problem.
TextEncoding scanFile(QIODevice &file, TextEncoding given, size_t &records);
// The header's columns by name, each at its index. Throws Problem.
std::map<QString, size_t> readHeader(CsvStream &rows, TextEncoding encoding);
// The output folder is there and is a folder. Throws Problem.
void checkOutputFolder(const QString &outputDir);

} // namespace cli
