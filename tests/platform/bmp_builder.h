#pragma once

// Builds BMP files byte by byte for the tests, so every field a fixture
// depends on is set by the test itself.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/colour.h"

struct TBmpBuilder {
    std::uint32_t headerSize = 40;  // 12, 40, 52, 56, 108, 124 (or anything, for bad files)
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: top-down
    std::uint16_t bits = 24;
    std::uint16_t planes = 1;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<TColor> palette;       // written as B, G, R (, 0)
    std::vector<std::uint32_t> masks;  // inside the header from 52 bytes on, else after it
    std::vector<std::uint8_t> pixels;  // exactly as stored in the file
    std::optional<std::uint32_t> offset;  // bfOffBits; default: right after the table
    std::vector<std::uint8_t> gap;        // bytes between the table and the pixels

    std::vector<std::uint8_t> Build() const {
        std::vector<std::uint8_t> h;
        auto put16 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
            v.push_back(static_cast<std::uint8_t>(x));
            v.push_back(static_cast<std::uint8_t>(x >> 8));
        };
        auto put32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
            put16(v, x & 0xFFFF);
            put16(v, x >> 16);
        };
        const bool core = headerSize == 12;
        put32(h, headerSize);
        if (core) {
            put16(h, static_cast<std::uint32_t>(width));
            put16(h, static_cast<std::uint32_t>(height));
            put16(h, planes);
            put16(h, bits);
        } else {
            put32(h, static_cast<std::uint32_t>(width));
            put32(h, static_cast<std::uint32_t>(height));
            put16(h, planes);
            put16(h, bits);
            put32(h, compression);
            put32(h, static_cast<std::uint32_t>(pixels.size()));
            put32(h, 2835);
            put32(h, 2835);
            put32(h, colorsUsed);
            put32(h, 0);
            std::size_t k = 0;
            while (h.size() + 4 <= headerSize && k < masks.size()) put32(h, masks[k++]);
            while (h.size() < headerSize) h.push_back(0);
            if (headerSize == 40)
                for (std::uint32_t m : masks) put32(h, m);
        }
        std::vector<std::uint8_t> table;
        for (TColor c : palette) {
            table.push_back(static_cast<std::uint8_t>(BlueOf(c)));
            table.push_back(static_cast<std::uint8_t>(GreenOf(c)));
            table.push_back(static_cast<std::uint8_t>(RedOf(c)));
            if (!core) table.push_back(0);
        }
        const std::uint32_t off = offset.value_or(static_cast<std::uint32_t>(14 + h.size() + table.size() + gap.size()));
        std::vector<std::uint8_t> f = {'B', 'M'};
        put32(f, static_cast<std::uint32_t>(14 + h.size() + table.size() + gap.size() + pixels.size()));
        put32(f, 0);
        put32(f, off);
        f.insert(f.end(), h.begin(), h.end());
        f.insert(f.end(), table.begin(), table.end());
        f.insert(f.end(), gap.begin(), gap.end());
        f.insert(f.end(), pixels.begin(), pixels.end());
        return f;
    }
};
