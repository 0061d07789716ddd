#pragma once

#include <functional>
#include <string>

#include "core/colour_map.h"

struct TStreamedPicture {
    int width = 0;
    int height = 0;
    int bits = 0;
    TMapCounts counts;
};

// Recolours an uncompressed 24-bit or plain 32-bit BMP file into `output`
// without holding the picture in memory: the pixel rows pass through one
// small buffer, so the picture is copied once on its way, as `cp` would.
// Every byte that is not a colour byte of a pixel (headers, colour table,
// gaps, row padding, fourth bytes, data after the rows) is copied as it
// stands, so the result keeps the file's own header and row order.
//
// Returns false, having written nothing, for any other file (another
// format, compression, or a header the reader refuses): the caller then
// goes the general way through TBitmap, which reports what is wrong.
// Throws Exception naming the file when it cannot be read or written
// halfway; the output is then left as it was.
//
// An empty `output` writes nothing (a dry run). `beforeCommit`, when given,
// is called with the counts once every pixel is mapped and before the
// result replaces anything, while the input is still as it was.
bool StreamPicture(const std::string& input, const std::string& output, const TColourMap& map, bool durable,
                   TStreamedPicture& result, const std::function<void(const TMapCounts&)>& beforeCommit = {});
