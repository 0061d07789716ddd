#pragma once

// PNG files for the tests: built chunk by chunk, so a fixture sets every
// byte it depends on, and decoded by libpng, a reader independent of ours.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/colour.h"

inline void PutBe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// A chunk with its length and CRC.
inline std::vector<std::uint8_t> PngChunk(const std::string& name, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> c;
    PutBe32(c, static_cast<std::uint32_t>(data.size()));
    c.insert(c.end(), name.begin(), name.end());
    c.insert(c.end(), data.begin(), data.end());
    PutBe32(c, static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
    return c;
}

inline std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) throw std::runtime_error("deflate");
    out.resize(size);
    return out;
}

// A picture without interlace: its rows as stored (packed samples, no
// filter byte), each given filter type `filter` with the bytes as they are
// (so the stored bytes are what the test wrote), deflated into one IDAT
// chunk, or `idat` as given.
struct TPngBuilder {
    std::uint32_t width = 1, height = 1;
    int depth = 8, type = 2, interlace = 0;
    std::vector<std::vector<std::uint8_t>> rows;
    int filter = 0;
    std::vector<TColor> palette;
    std::vector<std::uint8_t> trns;
    bool withTrns = false;
    // Chunks after IHDR, before PLTE; after PLTE/tRNS, before IDAT; after IDAT.
    std::vector<std::vector<std::uint8_t>> early, beforeData, afterData;
    std::vector<std::uint8_t> extraData;  // appended to the raw data before deflating
    const std::vector<std::uint8_t>* idat = nullptr;  // instead of the rows
    int idatPieces = 1;  // IDAT chunks the deflated data is split into

    std::vector<std::uint8_t> Raw() const {
        std::vector<std::uint8_t> raw;
        for (const auto& r : rows) {
            raw.push_back(static_cast<std::uint8_t>(filter));
            raw.insert(raw.end(), r.begin(), r.end());
        }
        raw.insert(raw.end(), extraData.begin(), extraData.end());
        return raw;
    }

    std::vector<std::uint8_t> Build() const {
        std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        auto add = [&](const std::vector<std::uint8_t>& c) { f.insert(f.end(), c.begin(), c.end()); };
        std::vector<std::uint8_t> ihdr;
        PutBe32(ihdr, width);
        PutBe32(ihdr, height);
        for (int b : {depth, type, 0, 0, interlace}) ihdr.push_back(static_cast<std::uint8_t>(b));
        add(PngChunk("IHDR", ihdr));
        for (const auto& c : early) add(c);
        if (!palette.empty()) {
            std::vector<std::uint8_t> p;
            for (TColor c : palette)
                for (int v : {RedOf(c), GreenOf(c), BlueOf(c)}) p.push_back(static_cast<std::uint8_t>(v));
            add(PngChunk("PLTE", p));
        }
        if (withTrns) add(PngChunk("tRNS", trns));
        for (const auto& c : beforeData) add(c);
        const std::vector<std::uint8_t> data = idat ? *idat : Deflate(Raw());
        const std::size_t piece = (data.size() + static_cast<std::size_t>(idatPieces) - 1) / static_cast<std::size_t>(idatPieces);
        for (std::size_t at = 0; at < data.size() || at == 0; at += piece) {
            add(PngChunk("IDAT", std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                           data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + piece)))));
            if (piece == 0) break;
        }
        for (const auto& c : afterData) add(c);
        add(PngChunk("IEND", {}));
        return f;
    }
};

// A picture as libpng reads it, without any transformation: whole rows of
// packed samples, the passes of an interlaced picture put together.
struct TLibpngPicture {
    std::uint32_t width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0, channels = 0;
    std::vector<TColor> palette;
    std::vector<std::vector<std::uint8_t>> rows;

    // Sample `c` of pixel (x, y), as stored.
    std::uint32_t Sample(std::uint32_t x, std::uint32_t y, int c) const {
        const std::uint64_t bit = (std::uint64_t{x} * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)) *
                                  static_cast<std::uint64_t>(depth);
        const std::uint8_t* r = rows[y].data();
        if (depth == 16) return (std::uint32_t{r[bit / 8]} << 8) | r[bit / 8 + 1];
        if (depth == 8) return r[bit / 8];
        return (r[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
};

// Throws std::runtime_error for a file libpng refuses.
inline TLibpngPicture LibpngRead(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TLibpngPicture p;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("libpng refuses " + path);
    }
    png_init_io(png, f);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // rows of several megabytes too
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
    png_read_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.depth = png_get_bit_depth(png, info);
    p.type = png_get_color_type(png, info);
    p.interlace = png_get_interlace_type(png, info);
    p.channels = png_get_channels(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n) & PNG_INFO_PLTE)
        for (int i = 0; i < n; ++i) p.palette.push_back(PackColor(plte[i].red, plte[i].green, plte[i].blue));
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    p.rows.assign(p.height, std::vector<std::uint8_t>(rowBytes));
    std::vector<png_bytep> pointers;
    for (auto& r : p.rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
}

// Writes `p` with libpng (interlaced when p.interlace says so), with the
// filters libpng picks. Throws std::runtime_error when it cannot.
inline void LibpngWrite(const std::string& path, const TLibpngPicture& p) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng cannot write " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.type, p.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_interlace_handling(png);
    std::vector<png_bytep> pointers;
    for (const auto& r : p.rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}
