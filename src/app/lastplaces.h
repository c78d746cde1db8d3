#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Where seals were last saved, the oldest first: on a page of a form
// ("<form>:<page>", the form by its document ID, else its file's name),
// or, as earlier versions kept them, on pages of a size ("210x297" in
// whole mm), read when the form has none.
using LastPlaces = std::vector<std::pair<QString, QPointF>>;

QString pageSizeKey(QSizeF mm);
// `form` a document ID in hex or a file's name (percent-encoded here), `page` from 0.
QString formPageKey(const QString &form, int page);
// `places` with `key` at `centre`, as the newest; the oldest forms are
// forgotten past a few hundred.
LastPlaces withPlace(LastPlaces places, const QString &key, QPointF centre);
// Where the seal goes again on `page` of `form`, `pageMm` in size: its
// form's place, else its size's.
std::optional<QPointF> lastPlaceOn(const LastPlaces &places, const QString &form, int page, QSizeF pageMm);
// As the settings keep them: "210x297:162.3,29.6;4f2a…:1:20.0,30.5;...".
QString lastPlacesText(const LastPlaces &places);
LastPlaces lastPlacesFrom(const QString &text);
