/*
 * Handles the command line's streams and arguments where no console needs attaching: text goes out
 * as UTF-8, and arguments are checked by decoding each one.
 */
#include "console.h"

#include <QStringDecoder>

namespace platform {

void attachStandardStreams() {}

void writeText(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

std::optional<QString> undecodableArgument(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decode(QStringDecoder::System);
        const QString text = decode(QByteArrayView(argv[i]));
        if (!decode.hasError())
            continue;
        const QByteArray arg(argv[i]);
        QString name;
        // The name leaves out the unreadable bytes: a bad value gives "--lower" whether it follows
        // "--lower=" or stands after "--lower" as its own argument. A lone "-" is no option, so a
        // bad third argument after it is "argument 3".
        if (arg.startsWith("--") && arg.contains('='))
            name = QString::fromLatin1(arg.left(arg.indexOf('=')));
        else if (i > 1 && argv[i - 1][0] == '-' && argv[i - 1][1] != '\0')
            name = QString::fromLocal8Bit(argv[i - 1]);
        else
            name = QStringLiteral("argument %1").arg(i);
        // Qt reads every argument as UTF-8 here, whatever the locale says.
        return QStringLiteral("%1: 引数が UTF-8 の文字として読めません（ほかの文字コードの名前や文字は UTF-8 にしてください）")
            .arg(name);
    }
    return std::nullopt;
}

int finishProcess(int code) { return code; }

} // namespace platform
