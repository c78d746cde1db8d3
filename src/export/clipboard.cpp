/*
 * Places a seal on the system clipboard, either as an image or as PNG bytes, and then reads the
 * clipboard back, because the Qt setters used here return no result.
 */
#include "clipboard.h"

#include "platform/error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace exporting {

void copySealToClipboard(const QImage &picture) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw platform::PlatformError(QStringLiteral("クリップボードを開くことができません"));
    // A deep copy: later stamps and strokes must not reach what is pasted.
    const QImage copy = picture.copy();
    // Checked before setImage, so a failed copy leaves the clipboard's earlier contents in place.
    if (copy.isNull())
        throw platform::PlatformError(QStringLiteral("システム リソースが足りません"));
    clipboard->setImage(copy);
    const QMimeData *data = clipboard->mimeData();
    if (!data || !data->hasImage())
        throw platform::PlatformError(QStringLiteral("クリップボードを開くことができません"));
}

void copyPngToClipboard(const QByteArray &png) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw platform::PlatformError(QStringLiteral("クリップボードを開くことができません"));
    // Empty bytes are refused here, before anything on the clipboard is replaced.
    if (png.isEmpty())
        throw platform::PlatformError(QStringLiteral("システム リソースが足りません"));
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of data, so it must be neither deleted nor used after this
    // call.
    clipboard->setMimeData(data);
    const QMimeData *held = clipboard->mimeData();
    if (!held || !held->hasFormat(QStringLiteral("image/png")))
        throw platform::PlatformError(QStringLiteral("クリップボードを開くことができません"));
}

} // namespace exporting
