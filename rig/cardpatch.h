#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

// A part of the card picture as an event's data, for a viewer that keeps its own copy of the
// card: where it lies and its pixels, row by row, as straight (not premultiplied) RGBA bytes in
// base64, which a browser puts into a canvas as they are. A glyph's part is a few kilobytes,
// against a hundred for the whole card as PNG, and takes no encoding worth a thread.
namespace CardPatch
{

// {"x", "y", "width", "height", "rgba"} as compact JSON text; `pixels` is the picture of `area`
// (none for an empty one: width and height 0). Written directly: base64 needs no escaping, and
// a JSON object would copy the pixels' text three times over.
QByteArray toJson(const QRect &area, const QImage &pixels);

} // namespace CardPatch
