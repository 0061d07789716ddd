#pragma once

// The PNG file format as the batch reads it: the one reading of a file's
// layout (its chunks walked and checked before any pixel is touched) and
// the one stream of its pixel rows (IDAT inflated and unfiltered, pass by
// pass). Standard library, zlib and libdeflate only.
//
// Read: every colour type and bit depth PNG allows (grey 1/2/4/8/16 bits,
// truecolour 8/16, indexed 1/2/4/8, grey with alpha 8/16, truecolour with
// alpha 8/16), interlaced or not. Chunks must follow PNG's order: IHDR
// first; PLTE (required for indexed pictures, refused for grey ones) and
// tRNS before the pixel data; the IDAT chunks one unbroken run; IEND last.
// Every chunk but IDAT has its CRC checked by the layout walk; the IDAT
// chunks have theirs checked as the rows are streamed (a reader that never
// needs the pixels never reads them). Bytes after IEND are left alone.
// Ancillary chunks are only walked over; a critical chunk of a kind
// unknown here is refused.
// Refused: chunk lengths over 2^31 - 1, names that are not four letters,
// sizes of 0 or 2^31 and more, more than kMaxPixels pixels or rows of more
// than kMaxRowBytes, and pixel data too short to inflate to the picture's
// size (deflate gives at most 1032 bytes per byte), all before anything is
// allocated; everything else in TPngError. A palette longer than the
// pixels can name is read whole (the pixels name its first 2^depth
// entries); pixels naming no entry of a shorter one are the caller's to
// handle.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/errors.h"

// Every distinct reason a PNG file is refused, each with its own text.
enum class TPngError {
    None,
    NotRegularFile,  // value: the S_IFMT bits
    NotPng,          // no PNG signature
    Truncated,       // the file ends inside a chunk or before IEND
    ChunkLength,     // a chunk length of 2^31 or more; value: the length
    ChunkName,       // a chunk name that is not four ASCII letters
    Crc,             // a chunk's CRC does not match; value: its offset
    FirstNotIhdr,
    IhdrLength,      // value: the length
    Size,            // width or height 0 or 2^31 and more; value: the offender
    ColourDepth,     // no such colour type and bit depth; value: type*100+depth
    Method,          // compression or filter method not 0; value: the method
    Interlace,       // interlace method not 0 or 1; value: the method
    TooLarge,        // more than kMaxPixels; value: the pixels
    RowTooLong,      // a row longer than kMaxRowBytes; value: its bytes
    Duplicate,       // a second IHDR, PLTE or tRNS
    Order,           // a chunk where PNG does not allow it (PLTE after IDAT ...)
    PaletteLength,   // PLTE not 1..256 entries of three bytes; value: the length
    PaletteForGrey,  // PLTE in a grey picture
    NoPalette,       // an indexed picture without PLTE
    TransparencyLength,  // tRNS of the wrong size; value: the length
    TransparencyForAlpha,  // tRNS in a picture with an alpha channel
    NoPixelData,     // no IDAT before IEND
    IdatSplit,       // IDAT chunks not one unbroken run
    UnknownCritical, // a critical chunk not known here
    DataTooShortForSize,  // IDAT bytes cannot inflate to the picture's size; value: IDAT bytes
    // While streaming the pixel data:
    Inflate,         // the compressed data is damaged
    DataTooLong,     // the data inflates to more than the picture holds
    DataTooShort,    // the data ends before the last row
    FilterType,      // a row's filter type is not 0..4; value: the type
};

// The reason's text, as it appears after the file's name.
std::string PngErrorText(TPngError error, std::int64_t value, const std::string& detail = {});

// A refused PNG file. The message names the file and the reason.
class EPngError : public Exception {
public:
    EPngError(const std::string& name, TPngError reason, std::int64_t value, const std::string& detail = {});
    TPngError Reason() const { return reason_; }

private:
    TPngError reason_;
};

enum TPngColourType : int {
    kPngGrey = 0,
    kPngTruecolour = 2,
    kPngIndexed = 3,
    kPngGreyAlpha = 4,
    kPngTruecolourAlpha = 6,
};

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Whether a file starting with these bytes is meant to be a PNG file.
bool HasPngSignature(const std::uint8_t* prefix, std::size_t size);

// A file's layout. Offsets are of a chunk's first byte (its length field);
// every chunk named lies wholly inside the file.
struct TPngInfo {
    std::uint64_t fileSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    int channels = 0;      // samples per pixel
    int bitsPerPixel = 0;  // channels x depth
    // Bytes of the unfiltered data: all rows of all passes, one filter
    // byte before each.
    std::uint64_t dataBytes = 0;
    // PLTE: its chunk (0: none) and every entry it holds.
    std::uint64_t plteOffset = 0;
    std::vector<TColor> palette;
    // tRNS: its chunk (0: none) and length. Grey and truecolour pictures:
    // the key, whose pixels are transparent (grey in key[0]), as stored.
    std::uint64_t trnsOffset = 0;
    std::uint32_t trnsLength = 0;
    std::uint16_t key[3] = {0, 0, 0};
    // The IDAT run: from the first IDAT chunk to the end of the last.
    std::uint64_t idatOffset = 0;
    std::uint64_t idatEnd = 0;
    std::uint64_t idatBytes = 0;  // their data bytes together
    std::uint64_t iendEnd = 0;    // the end of IEND

    bool HasKey() const { return trnsOffset != 0 && (colourType == kPngGrey || colourType == kPngTruecolour); }
    // The entries a pixel can name: at most 2^depth of the palette.
    std::uint32_t IndexedEntries() const;
    // "8-bit indexed", "16-bit grey+alpha, interlaced": for messages and reports.
    std::string Describe() const;
};

// Reads up to `size` bytes at `offset` into `data`; fewer only at the end
// of the file. Throws on a failure to read.
using TPngReadAt = std::function<std::size_t(void* data, std::size_t size, std::uint64_t offset)>;

// Walks the chunks of a file of `fileSize` bytes and checks them (see
// above), reading a few small pieces at a time, however large the chunks.
// Throws EPngError naming `name` on bytes that are no readable PNG file.
TPngInfo ReadPngLayout(const TPngReadAt& read, std::uint64_t fileSize, const std::string& name);

// One of the seven passes of an interlaced picture (the whole picture when
// not interlaced): the pixels from column x0, row y0 on, every dx-th
// column of every dy-th row.
struct TPngPass {
    std::uint32_t x0 = 0, y0 = 0, dx = 1, dy = 1;
    std::uint32_t width = 0, height = 0;  // its pixels; either 0: no rows at all
    std::uint64_t rowBytes = 0;           // packed pixels of a row, no filter byte
};
std::vector<TPngPass> PngPasses(const TPngInfo& info);

// The pixel rows of a picture in file order, pass by pass: the IDAT chunks
// read in pieces (their CRCs checked), inflated and unfiltered, two rows
// in memory. Throws EPngError naming the file for damaged data, data that
// inflates to more or fewer bytes than the picture holds, or a bad filter.
// `between`, when given, is called before each piece of the data is read
// (every 64 KiB, however far a piece inflates within a row) and may throw
// to end the reading.
class TPngRowReader {
public:
    TPngRowReader(const TPngInfo& info, TPngReadAt read, std::string name, std::function<void()> between = {});
    ~TPngRowReader();
    TPngRowReader(const TPngRowReader&) = delete;
    TPngRowReader& operator=(const TPngRowReader&) = delete;

    // The next row's packed pixels (pass().rowBytes of them), or nullptr
    // after the last row, once the data was found to end there.
    const std::uint8_t* Next();
    // The pass and the row in it of the row Next() gave last, and the
    // filter type it was stored with.
    const TPngPass& Pass() const { return passes_[pass_]; }
    std::uint32_t Row() const { return row_; }
    int Filter() const { return filter_; }

private:
    struct TInflater;
    bool Feed();
    std::size_t Inflate(std::uint8_t* data, std::size_t size);
    void CheckEnd();
    [[noreturn]] void Fail(TPngError reason, std::int64_t value, const std::string& detail = {}) const;

    const TPngInfo& info_;
    TPngReadAt read_;
    std::string name_;
    std::function<void()> between_;
    std::vector<TPngPass> passes_;
    std::size_t pass_ = 0;
    std::uint32_t row_ = 0;
    bool started_ = false;
    int bytesPerPixel_ = 1;  // for the filters: at least 1
    std::vector<std::uint8_t> rows_[2];  // the filter byte, then the pixels
    int current_ = 0;
    int filter_ = 0;
    std::unique_ptr<TInflater> inflater_;
};

// Pixel data written anew: rows filtered and deflated into one zlib
// stream, handed out as IDAT chunks of at most kPngIdatBytes data bytes
// each. The rows gather in bands of kBandBytes that worker threads of the
// writer's own deflate with libdeflate at `level` (1 to 12) while the
// caller makes the next ones; each band is deflated alone and the bands
// joined into one stream (platform/deflate_join.h). The sink is called on
// the caller's thread, from Row() and Finish(). At most a few bands wait,
// so memory stays small however many rows come; a band is never longer
// than kBandBytes, however long a row.
class TPngDataWriter {
public:
    static constexpr std::size_t kPngIdatBytes = std::size_t{1} << 20;
    static constexpr std::size_t kBandBytes = std::size_t{1} << 20;
    static constexpr int kWorkers = 2;
    static constexpr std::size_t kMaxBandsWaiting = 4;
    // `sink` takes each whole chunk (length, name, data, CRC). `between`,
    // when given, is called as each band is handed over, on the caller's
    // thread, and may throw to end the writing (the stream is then left
    // unfinished: abandon the writer).
    using TSink = std::function<void(const std::uint8_t* chunk, std::size_t size)>;
    TPngDataWriter(int level, TSink sink, std::function<void()> between = {});
    // Abandons what is not finished.
    ~TPngDataWriter();
    TPngDataWriter(const TPngDataWriter&) = delete;
    TPngDataWriter& operator=(const TPngDataWriter&) = delete;

    // A row of `size` bytes with its filter byte first, already filtered.
    void Row(const std::uint8_t* filtered, std::size_t size);
    // Ends the stream and hands out the last chunk.
    void Finish();

private:
    struct TBand;
    struct TBands;
    void Submit(bool last);
    void PutDeflated(bool all);
    void Put(const std::uint8_t* data, std::size_t size);
    void Put(const TBand& band);
    void Emit();
    std::vector<std::uint8_t> band_;   // rows not yet handed over
    std::vector<std::uint8_t> chunk_;  // 8 bytes of head, then data
    TSink sink_;
    std::function<void()> between_;
    // Last, so its threads end before the members above go.
    std::unique_ptr<TBands> bands_;
};

// Filters `row` (`size` unfiltered bytes) with filter type 0..4 into
// `out` (size bytes), `previous` as for UnfilterPngRow.
void FilterPngRow(int filter, const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* out, std::size_t size,
                  int bpp);

// A chunk's CRC over its name and data, as PNG computes it.
std::uint32_t PngCrc(const std::uint8_t* nameAndData, std::size_t size, std::uint32_t crc = 0);
