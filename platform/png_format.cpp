/*
 * Checks a PNG file's chunk layout, streams its pixel rows out of the IDAT chunks, and writes new
 * pixel data as IDAT chunks. ReadPngLayout walks every chunk once, checking names, lengths, order
 * and the CRCs of all chunks but IDAT, and records offsets and header values in TPngInfo.
 * TPngRowReader then reads only the IDAT run through zlib, checks each IDAT CRC as it goes and
 * unfilters rows pass by pass. TPngDataWriter has worker threads deflate filtered rows in bands
 * with libdeflate, joins the results in order into one zlib stream and hands it to a sink as IDAT
 * chunks.
 */
#include "platform/png_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <zlib.h>

#include "platform/bmp_format.h"
#include "platform/deflate_join.h"
#include "platform/input_file.h"

namespace {

// PNG stores its integers big-endian: the first byte is the most significant.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The chunk name as text, for messages: letters as they are, anything else
// as \xNN.
std::string NameText(const std::uint8_t* n) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = n[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            s += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            s += "\\x";
            // High nibble first, so byte 0x1F becomes \x1F.
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s;
}

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Compares only the four name bytes; the name inside a chunk head has no terminating NUL.
bool Is(const std::uint8_t* name, const char* what) { return std::memcmp(name, what, 4) == 0; }

// Bit depths each colour type allows.
bool DepthAllowed(int type, int depth) {
    switch (type) {
        case kPngGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case kPngIndexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case kPngTruecolour:
        case kPngGreyAlpha:
        case kPngTruecolourAlpha: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Grey and indexed pixels have one sample each; an index counts as one channel.
int ChannelsOf(int type) {
    switch (type) {
        case kPngTruecolour: return 3;
        case kPngGreyAlpha: return 2;
        case kPngTruecolourAlpha: return 4;
        default: return 1;
    }
}

// Deflate gives at most this many bytes per compressed byte.
constexpr std::uint64_t kMaxInflation = 1032;
// Pieces of chunk data are read through a buffer of this size.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

}  // namespace

// Builds the text that follows "Cannot read <name>: ". value carries a number such as an offset or
// a length. For ColourDepth it packs type * 100 + depth, so colour type 3 with depth 16 arrives as
// 316 and reads back as type 3, depth 16.
std::string PngErrorText(TPngError error, std::int64_t value, const std::string& detail) {
    const std::string v = std::to_string(value);
    switch (error) {
        case TPngError::None: return "no error";
        case TPngError::NotRegularFile: return NotRegularFileText(static_cast<unsigned>(value));
        case TPngError::NotPng: return "it is not a PNG file (no PNG signature)";
        case TPngError::Truncated: return "the file ends " + detail;
        case TPngError::ChunkLength: return "the chunk " + detail + " says it is " + v + " bytes long (at most 2^31 - 1)";
        case TPngError::ChunkName: return "a chunk at offset " + v + " has the name \"" + detail + "\", not four letters";
        case TPngError::Crc: return "the " + detail + " chunk at offset " + v + " is damaged (its CRC does not match)";
        case TPngError::FirstNotIhdr: return "the first chunk is " + detail + ", not IHDR";
        case TPngError::IhdrLength: return "the IHDR chunk is " + v + " bytes long, not 13";
        case TPngError::Size: return "invalid " + detail + " " + v;
        case TPngError::ColourDepth:
            return "colour type " + std::to_string(value / 100) + " with bit depth " + std::to_string(value % 100) +
                   " is no PNG format";
        case TPngError::Method: return "unknown " + detail + " method " + v;
        case TPngError::Interlace: return "unknown interlace method " + v;
        case TPngError::TooLarge: return "the picture is too large (" + v + " pixels; at most 2^30)";
        case TPngError::RowTooLong:
            return "rows of more than " + std::to_string(kMaxRowBytes >> 20) + " MiB are not supported (" + v + " bytes)";
        case TPngError::Duplicate: return "it has a second " + detail + " chunk";
        case TPngError::Order: return "the " + detail;
        case TPngError::PaletteLength: return "the PLTE chunk is " + v + " bytes long, not 1 to 256 entries of 3 bytes";
        case TPngError::PaletteForGrey: return "a grey picture has a PLTE chunk";
        case TPngError::NoPalette: return "an indexed picture has no PLTE chunk";
        case TPngError::TransparencyLength: return "the tRNS chunk is " + v + " bytes long, " + detail;
        case TPngError::TransparencyForAlpha: return "a picture with an alpha channel has a tRNS chunk";
        case TPngError::NoPixelData: return "it has no IDAT chunk";
        case TPngError::IdatSplit: return "its IDAT chunks are not one after another (a " + detail + " chunk between them)";
        case TPngError::UnknownCritical: return "it has a critical chunk " + detail + " this program does not know";
        case TPngError::DataTooShortForSize:
            return "its " + v + " bytes of pixel data cannot hold a picture of its size";
        case TPngError::Inflate: return "the pixel data is damaged (" + detail + ")";
        case TPngError::DataTooLong: return "the pixel data holds more than the picture's size";
        case TPngError::DataTooShort: return "the pixel data ends before the last row";
        case TPngError::FilterType: return "a row has the unknown filter type " + v;
    }
    return "unknown error";
}

// The message is built once, here; reason_ keeps the code beside it.
EPngError::EPngError(const std::string& name, TPngError reason, std::int64_t value, const std::string& detail)
    : Exception("Cannot read " + name + ": " + PngErrorText(reason, value, detail)), reason_(reason) {}

// False when size is shorter than the signature, so memcmp never reads past the prefix.
bool HasPngSignature(const std::uint8_t* prefix, std::size_t size) {
    return size >= sizeof kPngSignature && std::memcmp(prefix, kPngSignature, sizeof kPngSignature) == 0;
}

// CRC-32 through zlib, with crc as the running value. This lets a chunk's CRC be built piece by
// piece, first over its name and then over its data, as both the walk and the row reader do.
std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

// An indexed picture can address at most 2^bitDepth entries: a 4-bit picture with a 256-entry
// palette counts 16.
std::uint32_t TPngInfo::IndexedEntries() const {
    return static_cast<std::uint32_t>(std::min<std::size_t>(palette.size(), std::size_t{1} << bitDepth));
}

// A 16-bit interlaced grey+alpha picture gives "16-bit grey+alpha PNG, interlaced".
std::string TPngInfo::Describe() const {
    std::string s = std::to_string(bitDepth) + "-bit ";
    switch (colourType) {
        case kPngGrey: s += "grey"; break;
        case kPngTruecolour: s += "RGB"; break;
        case kPngIndexed: s += "indexed"; break;
        case kPngGreyAlpha: s += "grey+alpha"; break;
        default: s += "RGBA"; break;
    }
    s += " PNG";
    if (interlaced) s += ", interlaced";
    return s;
}

// One pass for a plain picture and seven for an interlaced one, each with its first column and row
// and its steps. A pass starting at column 4 with a step of 8 on a 10-wide picture gets (10 - 4 +
// 7) / 8 = 1 column. A pass that starts beyond the picture gets width or height 0. rowBytes rounds
// bits up to whole bytes: 3 pixels of 1 bit take 1 byte.
std::vector<TPngPass> PngPasses(const TPngInfo& info) {
    static const std::uint32_t adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<TPngPass> passes;
    const int count = info.interlaced ? 7 : 1;
    for (int i = 0; i < count; ++i) {
        TPngPass p;
        if (info.interlaced) p.x0 = adam7[i][0], p.y0 = adam7[i][1], p.dx = adam7[i][2], p.dy = adam7[i][3];
        p.width = info.width > p.x0 ? (info.width - p.x0 + p.dx - 1) / p.dx : 0;
        p.height = info.height > p.y0 ? (info.height - p.y0 + p.dy - 1) / p.dy : 0;
        p.rowBytes = (std::uint64_t{p.width} * static_cast<std::uint64_t>(info.bitsPerPixel) + 7) / 8;
        passes.push_back(p);
    }
    return passes;
}

namespace {

// The walk over a file's chunks.
class TChunkWalk {
public:
    TChunkWalk(const TPngReadAt& read, std::uint64_t fileSize, const std::string& name)
        : read_(read), size_(fileSize), name_(name) {}

    TPngInfo Walk() {
        info_.fileSize = size_;
        std::uint8_t sig[8];
        // The size test comes first, so a file shorter than the signature is never read.
        if (size_ < 8 || Read(sig, 8, 0) != 8 || !HasPngSignature(sig, 8)) Fail(TPngError::NotPng, 0);
        std::uint64_t at = 8;
        bool ihdr = false, idatRunOver = false;
        for (;;) {
            std::uint8_t head[8];
            // size_ - at cannot underflow: at only moves past chunks that the test below found
            // wholly inside the file, CRC included.
            if (size_ - at < 8 || Read(head, 8, at) != 8) Fail(TPngError::Truncated, 0, "before its IEND chunk");
            const std::uint32_t length = Be32(head);
            const std::uint8_t* name = head + 4;
            if (!IsLetter(name[0]) || !IsLetter(name[1]) || !IsLetter(name[2]) || !IsLetter(name[3]))
                Fail(TPngError::ChunkName, static_cast<std::int64_t>(at), NameText(name));
            // The format caps a chunk length at 2^31 - 1.
            if (length > 0x7FFFFFFFu) Fail(TPngError::ChunkLength, length, NameText(name));
            // The eight head bytes are known to fit; the data and its four CRC bytes must fit in
            // what follows them.
            if (size_ - at - 8 < std::uint64_t{length} + 4)
                Fail(TPngError::Truncated, 0, "inside its " + NameText(name) + " chunk");
            const bool idat = Is(name, "IDAT");
            // Only the very first chunk is checked here, since ihdr is set as soon as IHDR is
            // handled.
            if (!ihdr && !Is(name, "IHDR")) Fail(TPngError::FirstNotIhdr, 0, NameText(name));
            // IDAT data is checked as the rows stream; a reader that needs
            // no pixels never reads it.
            if (!idat) CheckCrc(head, length, at);
            // The IDAT run ends at the first other chunk after it. That offset becomes idatEnd,
            // where the row reader stops, and any IDAT after it is refused as split.
            const bool inIdatRun = info_.idatOffset != 0 && !idatRunOver;
            if (inIdatRun && !idat) {
                idatRunOver = true;
                info_.idatEnd = at;
            }
            if (Is(name, "IHDR")) {
                if (ihdr) Fail(TPngError::Duplicate, 0, "IHDR");
                ihdr = true;
                Header(length);
            } else if (Is(name, "PLTE")) {
                if (info_.plteOffset) Fail(TPngError::Duplicate, 0, "PLTE");
                if (info_.idatOffset) Fail(TPngError::Order, 0, "PLTE chunk comes after the pixel data");
                if (info_.trnsOffset) Fail(TPngError::Order, 0, "PLTE chunk comes after the tRNS chunk");
                // IHDR has been seen, since it must come first, so colourType is known here.
                if (info_.colourType == kPngGrey || info_.colourType == kPngGreyAlpha) Fail(TPngError::PaletteForGrey, 0);
                // 1 to 256 entries of three bytes: a length of 3, 6, ... up to 768.
                if (length == 0 || length % 3 != 0 || length > 768) Fail(TPngError::PaletteLength, length);
                info_.plteOffset = at;
                // data_ holds this chunk's bytes, because CheckCrc keeps any chunk of up to 768
                // bytes, the largest palette allowed.
                for (std::uint32_t i = 0; i < length; i += 3)
                    info_.palette.push_back(PackColor(data_[i], data_[i + 1], data_[i + 2]));
            } else if (Is(name, "tRNS")) {
                if (info_.trnsOffset) Fail(TPngError::Duplicate, 0, "tRNS");
                if (info_.idatOffset) Fail(TPngError::Order, 0, "tRNS chunk comes after the pixel data");
                Transparency(length, at);
            } else if (idat) {
                if (idatRunOver) Fail(TPngError::IdatSplit, 0, NameText(head + 4));
                if (!info_.idatOffset) {
                    if (info_.colourType == kPngIndexed && !info_.plteOffset) Fail(TPngError::NoPalette, 0);
                    info_.idatOffset = at;
                }
                // The compressed size of the whole run, for the size test after the walk.
                info_.idatBytes += length;
            } else if (Is(name, "IEND")) {
                if (!info_.idatOffset) Fail(TPngError::NoPixelData, 0);
                // End of IEND's CRC, where the PNG stream stops; the walk reads nothing after it.
                info_.iendEnd = at + 12 + length;
                break;
            } else if (!(name[0] & 0x20)) {
                Fail(TPngError::UnknownCritical, 0, NameText(name));
            }
            // Length, name, data and CRC: 4 + 4 + length + 4 bytes.
            at += 12 + std::uint64_t{length};
        }
        // Inflating the data must be able to give every row.
        if (info_.dataBytes / kMaxInflation > info_.idatBytes)
            Fail(TPngError::DataTooShortForSize, static_cast<std::int64_t>(info_.idatBytes));
        return info_;
    }

private:
    std::size_t Read(void* data, std::size_t size, std::uint64_t offset) const { return read_(data, size, offset); }

    [[noreturn]] void Fail(TPngError reason, std::int64_t value, const std::string& detail = {}) const {
        throw EPngError(name_, reason, value, detail);
    }

    // Checks the CRC of the chunk at `at`; the data of the small chunks
    // this walk reads (IHDR, PLTE, tRNS) is kept in data_.
    void CheckCrc(const std::uint8_t* head, std::uint32_t length, std::uint64_t at) {
        // The CRC covers the name and data but not the length. Data is read in kPieceBytes pieces,
        // so a chunk of any length needs the same memory. data_ is cleared for every chunk and
        // refilled only for chunks of up to 768 bytes, so it never holds an earlier chunk's bytes.
        std::uint32_t crc = PngCrc(head + 4, 4);
        const bool keep = length <= 768;
        data_.clear();
        std::uint8_t piece[kPieceBytes];
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, sizeof piece));
            if (Read(piece, n, at + 8 + done) != n) Fail(TPngError::Truncated, 0, "inside its " + NameText(head + 4) + " chunk");
            crc = PngCrc(piece, n, crc);
            if (keep) data_.insert(data_.end(), piece, piece + n);
            done += n;
        }
        std::uint8_t stored[4];
        if (Read(stored, 4, at + 8 + length) != 4) Fail(TPngError::Truncated, 0, "inside its " + NameText(head + 4) + " chunk");
        if (Be32(stored) != crc) Fail(TPngError::Crc, static_cast<std::int64_t>(at), NameText(head + 4));
    }

    // Runs only after CheckCrc has kept this chunk's bytes in data_; the length test comes first,
    // so the 13 header bytes are there when they are read.
    void Header(std::uint32_t length) {
        if (length != 13) Fail(TPngError::IhdrLength, length);
        const std::uint8_t* d = data_.data();
        const std::uint32_t w = Be32(d), h = Be32(d + 4);
        if (w == 0 || w > 0x7FFFFFFFu) Fail(TPngError::Size, w, "width");
        if (h == 0 || h > 0x7FFFFFFFu) Fail(TPngError::Size, h, "height");
        const int depth = d[8], type = d[9];
        // The pair is packed as type * 100 + depth for the message: type 2 with depth 4 gives 204.
        if (!DepthAllowed(type, depth)) Fail(TPngError::ColourDepth, type * 100 + depth);
        if (d[10] != 0) Fail(TPngError::Method, d[10], "compression");
        if (d[11] != 0) Fail(TPngError::Method, d[11], "filter");
        if (d[12] > 1) Fail(TPngError::Interlace, d[12]);
        // Width and height each fit in 31 bits, so their product cannot overflow 64 bits.
        const std::uint64_t pixels = std::uint64_t{w} * h;
        if (pixels > kMaxPixels) Fail(TPngError::TooLarge, static_cast<std::int64_t>(pixels));
        info_.width = w;
        info_.height = h;
        info_.bitDepth = depth;
        info_.colourType = type;
        info_.interlaced = d[12] == 1;
        info_.channels = ChannelsOf(type);
        info_.bitsPerPixel = info_.channels * depth;
        // Width 5 at 2 bits per pixel gives (10 + 7) / 8 = 2 bytes.
        const std::uint64_t rowBytes = (std::uint64_t{w} * static_cast<std::uint64_t>(info_.bitsPerPixel) + 7) / 8;
        if (rowBytes > kMaxRowBytes) Fail(TPngError::RowTooLong, static_cast<std::int64_t>(rowBytes));
        // dataBytes is the exact inflated size: every non-empty pass's rows, each with one
        // filter-type byte. Three rows of 4 bytes give 3 * 5 = 15.
        info_.dataBytes = 0;
        for (const TPngPass& p : PngPasses(info_))
            if (p.width && p.height) info_.dataBytes += std::uint64_t{p.height} * (p.rowBytes + 1);
    }

    // Grey and RGB pictures keep their 16-bit key samples. An indexed picture may give at most one
    // alpha value per palette entry, and a picture with an alpha channel may have no tRNS chunk at
    // all. The data read here is valid because every accepted length is at most 768.
    void Transparency(std::uint32_t length, std::uint64_t at) {
        switch (info_.colourType) {
            case kPngGrey:
                if (length != 2) Fail(TPngError::TransparencyLength, length, "not 2 for a grey picture");
                info_.key[0] = Be16(data_.data());
                break;
            case kPngTruecolour:
                if (length != 6) Fail(TPngError::TransparencyLength, length, "not 6 for an RGB picture");
                for (int i = 0; i < 3; ++i) info_.key[i] = Be16(data_.data() + 2 * i);
                break;
            case kPngIndexed:
                // The tRNS entries refer to the palette, so the palette must come first.
                if (!info_.plteOffset) Fail(TPngError::Order, 0, "tRNS chunk comes before the PLTE chunk");
                if (length > info_.palette.size())
                    Fail(TPngError::TransparencyLength, length,
                         "more than the " + std::to_string(info_.palette.size()) + " entries of the palette");
                break;
            default: Fail(TPngError::TransparencyForAlpha, 0);
        }
        info_.trnsOffset = at;
        info_.trnsLength = length;
    }

    // References only: the walk never outlives the ReadPngLayout call that built it.
    const TPngReadAt& read_;
    std::uint64_t size_;
    const std::string& name_;
    TPngInfo info_;
    std::vector<std::uint8_t> data_;
};

}  // namespace

TPngInfo ReadPngLayout(const TPngReadAt& read, std::uint64_t fileSize, const std::string& name) {
    return TChunkWalk(read, fileSize, name).Walk();
}

// Undoes a row's filter in place, byte by byte modulo 256. b is the byte distance to the same
// sample of the pixel to the left, and pixels smaller than a byte use the byte before. prev is the
// unfiltered previous row of the same pass. Returns false for a filter type above 4.
bool UnfilterPngRow(int filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t size, int bpp) {
    const std::size_t b = static_cast<std::size_t>(bpp);
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = b; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
            return true;
        case 2:
            for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < size; ++i) {
                const unsigned left = i >= b ? row[i - b] : 0;
                // The sum is taken as unsigned, so its ninth bit survives the halving: left 200
                // and up 100 give 150, not 22.
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < size; ++i) {
                const int a = i >= b ? row[i - b] : 0, up = prev[i], c = i >= b ? prev[i - b] : 0;
                const int p = a + up - c;
                const int pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
                // The neighbour closest to a + up - c, with ties going to a and then to up: a 10,
                // up 20, c 15 give p 15 and pick c.
                const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
                row[i] = static_cast<std::uint8_t>(row[i] + pred);
            }
            return true;
        default: return false;
    }
}

// The IDAT chunks read piece by piece into zlib's inflate.
struct TPngRowReader::TInflater {
    // Value-initialized, so zalloc, zfree and opaque are null, which makes zlib use its own
    // allocator.
    z_stream z{};
    // Set once inflateInit has succeeded, so the destructor ends only a stream that was started.
    bool ready = false;
    bool ended = false;         // the deflate stream's end was met
    bool open = false;          // inside an IDAT chunk's data
    std::uint64_t next = 0;     // the next chunk to open
    std::uint64_t dataAt = 0;   // the open chunk's next data byte
    std::uint64_t dataEnd = 0;  // its end, where its CRC lies
    std::uint32_t crc = 0;      // over its name and data read so far
    std::uint8_t piece[kPieceBytes];

    ~TInflater() {
        if (ready) inflateEnd(&z);
    }
};

TPngRowReader::TPngRowReader(const TPngInfo& info, TPngReadAt read, std::string name, std::function<void()> between)
    : info_(info), read_(std::move(read)), name_(std::move(name)), between_(std::move(between)), passes_(PngPasses(info)),
      inflater_(std::make_unique<TInflater>()) {
    // Filters step back whole bytes; pixels smaller than a byte step back one.
    bytesPerPixel_ = std::max(1, info.bitsPerPixel / 8);
    std::uint64_t longest = 0;
    for (const TPngPass& p : passes_) longest = std::max(longest, p.rowBytes);
    // Each buffer holds the longest pass's row plus its filter-type byte; Next alternates between
    // rows_[0] and rows_[1] through current_ instead of copying rows.
    for (auto& r : rows_) r.assign(static_cast<std::size_t>(longest) + 1, 0);
    // inflateInit expects the zlib header that PNG puts before the deflate data.
    if (inflateInit(&inflater_->z) != Z_OK) throw Exception("Cannot read " + name_ + ": out of memory for inflating");
    inflater_->ready = true;
    // Reading starts at the first IDAT chunk the walk found.
    inflater_->next = info.idatOffset;
}

TPngRowReader::~TPngRowReader() = default;

void TPngRowReader::Fail(TPngError reason, std::int64_t value, const std::string& detail) const {
    throw EPngError(name_, reason, value, detail);
}

// Gives zlib the next piece of IDAT data and returns true, or returns false once the run ends at
// idatEnd. The loop closes a finished chunk by checking its stored CRC, then opens the next one by
// reading its head again, which also passes over empty IDAT chunks. Each piece is read at dataAt,
// so no state depends on a file position.
bool TPngRowReader::Feed() {
    TInflater& f = *inflater_;
    while (!f.open || f.dataAt == f.dataEnd) {
        if (f.open) {
            std::uint8_t stored[4];
            if (read_(stored, 4, f.dataEnd) != 4) Fail(TPngError::Truncated, 0, "inside its IDAT chunk");
            // The CRC was built over the name and every data piece in order, so it is complete
            // only once dataAt has reached dataEnd.
            if (Be32(stored) != f.crc) Fail(TPngError::Crc, static_cast<std::int64_t>(f.next), "IDAT");
            f.next = f.dataEnd + 4;
            f.open = false;
            continue;
        }
        if (f.next >= info_.idatEnd) return false;
        std::uint8_t head[8];
        if (read_(head, 8, f.next) != 8) Fail(TPngError::Truncated, 0, "inside its IDAT chunk");
        const std::uint32_t length = Be32(head);
        // The walk saw an IDAT chunk here; another now means the file
        // changed since.
        if (!Is(head + 4, "IDAT") || length > info_.idatEnd - f.next - 12)
            Fail(TPngError::Inflate, 0, "the file changed while it was read");
        // Starts this chunk's CRC with its name.
        f.crc = PngCrc(head + 4, 4);
        f.dataAt = f.next + 8;
        f.dataEnd = f.dataAt + length;
        f.open = true;
    }
    // Called once for each data piece, before it is read.
    if (between_) between_();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.dataEnd - f.dataAt, sizeof f.piece));
    if (read_(f.piece, n, f.dataAt) != n) Fail(TPngError::Truncated, 0, "inside its IDAT chunk");
    f.crc = PngCrc(f.piece, n, f.crc);
    f.dataAt += n;
    f.z.next_in = f.piece;
    // Inflate calls Feed again only after zlib has used up this piece.
    f.z.avail_in = static_cast<uInt>(n);
    return true;
}

// Fills up to size bytes and returns how many it filled; it returns fewer only when the deflate
// stream has ended or the IDAT run is used up. Z_BUF_ERROR only means zlib could make no progress
// with the input at hand, so the loop feeds more instead of failing.
std::size_t TPngRowReader::Inflate(std::uint8_t* data, std::size_t size) {
    TInflater& f = *inflater_;
    f.z.next_out = data;
    f.z.avail_out = static_cast<uInt>(size);
    while (f.z.avail_out > 0 && !f.ended) {
        if (f.z.avail_in == 0 && !Feed()) break;
        const int r = inflate(&f.z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) f.ended = true;
        else if (r != Z_OK && r != Z_BUF_ERROR)
            Fail(TPngError::Inflate, 0, f.z.msg ? f.z.msg : "zlib error " + std::to_string(r));
    }
    return size - f.z.avail_out;
}

// After the last row, no further byte may come out and the stream must have reached its end
// marker. The remaining IDAT pieces are then read without inflating, only so that their CRCs are
// checked.
void TPngRowReader::CheckEnd() {
    std::uint8_t extra;
    if (Inflate(&extra, 1) != 0) Fail(TPngError::DataTooLong, 0);
    if (!inflater_->ended) Fail(TPngError::Inflate, 0, "the compressed data stops before its end");
    // The rest of the IDAT run is read too, so every chunk's CRC is checked.
    while (Feed()) inflater_->z.avail_in = 0;
}

// Returns the next unfiltered row, without its filter byte, pass by pass, skipping empty passes.
// After the last row it checks the end of the data and returns nullptr. The returned row stays as
// it is only until the next call.
const std::uint8_t* TPngRowReader::Next() {
    if (!started_) {
        started_ = true;
        pass_ = 0;
        row_ = 0;
    } else {
        ++row_;
    }
    while (pass_ < passes_.size() && (passes_[pass_].width == 0 || row_ >= passes_[pass_].height)) {
        ++pass_;
        row_ = 0;
    }
    if (pass_ >= passes_.size()) {
        CheckEnd();
        // pass_ stays on the last pass, so a further call finds the end again and returns nullptr
        // again.
        pass_ = passes_.size() - 1;
        return nullptr;
    }
    const TPngPass& p = passes_[pass_];
    const std::size_t size = static_cast<std::size_t>(p.rowBytes);
    std::vector<std::uint8_t>& row = rows_[current_ ^ 1];
    const std::vector<std::uint8_t>& prev = rows_[current_];
    // A pass's first row has nothing above it, so the previous row becomes zeros.
    if (row_ == 0) std::fill(rows_[current_].begin(), rows_[current_].end(), 0);
    // Each stored row is its filter-type byte followed by rowBytes bytes.
    if (Inflate(row.data(), size + 1) != size + 1) Fail(TPngError::DataTooShort, 0);
    filter_ = row[0];
    if (!UnfilterPngRow(row[0], row.data() + 1, prev.data() + 1, size, bytesPerPixel_)) Fail(TPngError::FilterType, row[0]);
    current_ ^= 1;
    return row.data() + 1;
}

namespace {

// The same predictor UnfilterPngRow uses, for the writer's filters.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

namespace {

// out[i] = a[i] - b[i], byte by byte, 16 bytes at a time where it can.
void SubtractBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t size) {
    using TBytes16 = std::uint8_t __attribute__((vector_size(16)));
    // The vector type subtracts all 16 lanes modulo 256 at once. memcpy moves the bytes in and out
    // with no alignment demands, and a tail shorter than 16 bytes is done one byte at a time.
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        TBytes16 x, y;
        std::memcpy(&x, a + i, 16);
        std::memcpy(&y, b + i, 16);
        x -= y;
        std::memcpy(out + i, &x, 16);
    }
    for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(a[i] - b[i]);
}

}  // namespace

// The inverse of UnfilterPngRow: writes the filtered bytes to out and leaves row and prev
// unchanged. Any type other than 1 to 4 copies the row. b is capped at size, so a row shorter than
// one pixel touches only its own bytes.
void FilterPngRow(int filter, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t size,
                  int bpp) {
    // The first pixel has no left neighbour (taken as 0): it is done apart,
    // so that the loops over the rest need no test.
    const std::size_t b = std::min(static_cast<std::size_t>(bpp), size);
    switch (filter) {
        case 1:
            std::memcpy(out, row, b);
            SubtractBytes(row + b, row, out + b, size - b);
            return;
        case 2: SubtractBytes(row, prev, out, size); return;
        case 3:
            // For the first pixel the left neighbour is 0, so only half of up is subtracted.
            for (std::size_t i = 0; i < b; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
            for (std::size_t i = b; i < size; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((unsigned{row[i - b]} + prev[i]) >> 1));
            return;
        case 4:
            // With a and c both 0, the predictor picks up, so only prev is subtracted.
            for (std::size_t i = 0; i < b; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
            for (std::size_t i = b; i < size; ++i) out[i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - b], prev[i], prev[i - b]));
            return;
        default: std::memcpy(out, row, size);
    }
}

// Bands of rows deflated by worker threads, each by libdeflate as a whole
// raw deflate stream of its own. Every band but the last is then left open
// (its final block no longer final, an empty stored block after it), so
// the pieces put together in order are one stream; the zlib header and the
// Adler-32 of all rows go around them. A band cannot look back into the
// rows before it, which costs about a tenth of the size at 1 MB a band.
struct TPngDataWriter::TBand {
    bool last = false;
    std::vector<std::uint8_t> rows, deflated;
    std::uint32_t adler = 1;  // of the rows alone
    std::size_t size = 0;     // of the rows
    // Set under the lock once a worker is through with the band, even when deflating threw, so a
    // writer waiting on it wakes up.
    bool done = false;
};

struct TPngDataWriter::TBands {
    // A compressor with room for the largest band's result.
    struct TCompressor {
        libdeflate_compressor* c = nullptr;
        std::vector<std::uint8_t> out;
        explicit TCompressor(int level) : c(libdeflate_alloc_compressor(level)) {
            if (!c) throw Exception("out of memory for deflating");
            // Sized once for a full band; Row never lets a band grow past kBandBytes, so every
            // result fits.
            out.resize(libdeflate_deflate_compress_bound(c, kBandBytes));
        }
        ~TCompressor() { libdeflate_free_compressor(c); }
        TCompressor(const TCompressor&) = delete;
        TCompressor& operator=(const TCompressor&) = delete;
    };
    // Set by the constructor before any worker starts.
    int level = 6;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<TBand>> todo;      // not yet taken by a worker
    std::deque<std::shared_ptr<TBand>> inFlight;  // every job not yet emitted, in order
    bool stopping = false;
    std::exception_ptr failed;
    std::vector<std::thread> workers;
    std::optional<TCompressor> own;  // when no worker could be started
    // Adler-32 of all rows put out so far, combined band by band on the writer's thread.
    std::uint32_t adler = 1;

    ~TBands() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& t : workers) t.join();
    }

    // Deflates one band, and frees its rows: only its result waits.
    static void Deflate(TBand& job, TCompressor& with) {
        // libdeflate returns 0 when the result does not fit the buffer.
        const std::size_t n = libdeflate_deflate_compress(with.c, job.rows.data(), job.rows.size(), with.out.data(), with.out.size());
        if (n == 0) throw Exception("deflating failed");
        // Reserves room for the bytes LeaveDeflateOpen appends.
        job.deflated.reserve(n + 8);
        job.deflated.assign(with.out.begin(), with.out.begin() + static_cast<std::ptrdiff_t>(n));
        if (!job.last) LeaveDeflateOpen(job.deflated);
        // Each band's checksum starts from 1; Put joins them with adler32_combine, using the
        // band's row byte count.
        job.adler = libdeflate_adler32(1, job.rows.data(), job.rows.size());
        job.size = job.rows.size();
        // Swapping with an empty vector frees the rows' memory, which clear would keep.
        std::vector<std::uint8_t>().swap(job.rows);
    }

    // Each worker builds its own compressor on its first band and keeps it. The first failure is
    // stored in failed, and the band is still marked done so that PutDeflated wakes and rethrows
    // it.
    void Work() {
        std::optional<TCompressor> compressor;
        for (;;) {
            std::shared_ptr<TBand> job;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stopping || !todo.empty(); });
                if (stopping) return;
                job = todo.front();
                todo.pop_front();
            }
            try {
                if (!compressor) compressor.emplace(level);
                Deflate(*job, *compressor);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(lock);
                if (!failed) failed = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                job->done = true;
            }
            changed.notify_all();
        }
    }
};

TPngDataWriter::TPngDataWriter(int level, TSink sink, std::function<void()> between)
    : sink_(std::move(sink)), between_(std::move(between)), bands_(std::make_unique<TBands>()) {
    bands_->level = level;
    // chunk_ is the IDAT chunk being built: eight bytes for the length and name, which Emit fills
    // in, then the data. The reserve also leaves room for the CRC.
    chunk_.reserve(kPngIdatBytes + 12);
    chunk_.resize(8);
    band_.reserve(kBandBytes);
    // The zlib header: deflate with a 32 KiB window, no dictionary.
    const std::uint8_t header[2] = {0x78, 0x9C};
    Put(header, sizeof header);
    // A thread that cannot be started leaves fewer workers.
    for (int i = 0; i < kWorkers; ++i) {
        try {
            bands_->workers.emplace_back([b = bands_.get()] { b->Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers; with none, each band is deflated as it fills
        }
    }
}

TPngDataWriter::~TPngDataWriter() = default;

// Writes the length and name into the first eight bytes, appends the CRC over the name and data,
// hands the chunk to the sink and starts the next one. A chunk with no data is not written.
void TPngDataWriter::Emit() {
    const std::uint32_t length = static_cast<std::uint32_t>(chunk_.size() - 8);
    if (length == 0) return;
    const std::uint8_t head[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 'I', 'D', 'A', 'T'};
    std::memcpy(chunk_.data(), head, 8);
    const std::uint32_t crc = PngCrc(chunk_.data() + 4, chunk_.size() - 4);
    for (int s = 24; s >= 0; s -= 8) chunk_.push_back(static_cast<std::uint8_t>(crc >> s));
    sink_(chunk_.data(), chunk_.size());
    chunk_.resize(8);
}

// Appends to the current chunk and emits it each time it reaches kPngIdatBytes of data, so only
// the chunk emitted by Finish can be shorter.
void TPngDataWriter::Put(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t n = std::min(size, kPngIdatBytes + 8 - chunk_.size());
        chunk_.insert(chunk_.end(), data, data + n);
        data += n;
        size -= n;
        if (chunk_.size() == kPngIdatBytes + 8) Emit();
    }
}

// Bands must be put in submission order: both the joined deflate stream and the combined checksum
// depend on it.
void TPngDataWriter::Put(const TBand& band) {
    Put(band.deflated.data(), band.deflated.size());
    bands_->adler = static_cast<std::uint32_t>(adler32_combine(bands_->adler, band.adler, static_cast<z_off_t>(band.size)));
}

void TPngDataWriter::Row(const std::uint8_t* filtered, std::size_t size) {
    // The stream is one run of bytes: a long row is cut across bands.
    while (size > 0) {
        // The room left in the band; once the band is full it is submitted at once, so the next
        // bytes start a new one.
        const std::size_t n = std::min(size, kBandBytes - std::min(kBandBytes, band_.size()));
        band_.insert(band_.end(), filtered, filtered + n);
        filtered += n;
        size -= n;
        if (band_.size() >= kBandBytes) Submit(false);
    }
}

// Passes the current band on, even when it is empty: the band Finish submits is marked last and
// ends the stream. With no workers the band is deflated and put out here; otherwise it is queued
// and any finished bands at the front go out.
void TPngDataWriter::Submit(bool last) {
    if (between_) between_();
    TBands& b = *bands_;
    auto job = std::make_shared<TBand>();
    job->last = last;
    job->rows = std::move(band_);
    // A moved-from vector is in an unspecified state; assigning {} empties it before the reserve.
    band_ = {};
    band_.reserve(kBandBytes);
    if (b.workers.empty()) {
        if (!b.own) b.own.emplace(b.level);
        TBands::Deflate(*job, *b.own);
        Put(*job);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(b.lock);
        b.inFlight.push_back(job);
        b.todo.push_back(job);
    }
    b.changed.notify_all();
    PutDeflated(false);
}

// Puts out finished bands from the front of inFlight, in order, and stops at the first unfinished
// one. It waits for the front band only when all is set or when more than kMaxBandsWaiting bands
// are queued, which bounds the memory held. A worker's failure is rethrown here, on the writer's
// thread.
void TPngDataWriter::PutDeflated(bool all) {
    TBands& b = *bands_;
    for (;;) {
        std::shared_ptr<TBand> front;
        {
            std::unique_lock<std::mutex> hold(b.lock);
            if (b.inFlight.empty()) return;
            // A few bands may wait, so the rows cost little memory however many.
            if (all || b.inFlight.size() > kMaxBandsWaiting)
                b.changed.wait(hold, [&] { return b.inFlight.front()->done || b.failed; });
            if (b.failed) std::rethrow_exception(b.failed);
            if (!b.inFlight.front()->done) return;
            front = b.inFlight.front();
            b.inFlight.pop_front();
        }
        Put(*front);
    }
}

// After the last Row: submits the final band, waits for every band, then appends the big-endian
// Adler-32 of all rows to close the zlib stream and emits the remaining IDAT chunk.
void TPngDataWriter::Finish() {
    Submit(true);
    PutDeflated(true);
    const std::uint32_t adler = bands_->adler;
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                     static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    Put(trailer, sizeof trailer);
    Emit();
}
