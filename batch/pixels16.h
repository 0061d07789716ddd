#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/colour_map.h"

// 16-bit pixels whose new value and count depend on the value alone: the
// values a map looks at (at most 64) hashed into 16, 32 or 64 slots, so a
// vector of pixels is tested for "no value of the map here" in a few
// instructions. A pixel value v lies in slot (v * multiplier mod 2^16) >>
// (16 - bits); a slot without a value holds one that hashes elsewhere,
// which no pixel of that slot can equal. The fewer the slots, the cheaper
// the vector look-ups: 16 take one byte shuffle per byte of a value.
struct TValueSlots16 {
    static constexpr int kSlots = 64;
    std::uint16_t multiplier = 0;  // 0: the values could not be hashed apart
    int bits = 6;                  // 4, 5 or 6: slots 0 to 2^bits - 1 in use
    alignas(64) std::uint16_t key[kSlots] = {};
    alignas(64) std::uint16_t final[kSlots] = {};
    std::array<int, kSlots> index{};  // the value's place in the list given, -1 for none

    int SlotOf(std::uint32_t v) const {
        return static_cast<int>(static_cast<std::uint16_t>(v * multiplier) >> (16 - bits));
    }
};

// Slots for `values` (distinct) and their new values, as few as hash them
// apart; multiplier 0 when there are more than 64 or no multiplier of a
// fixed sequence separates them.
TValueSlots16 HashValues16(const std::uint16_t* values, const std::uint16_t* finals, int count);

using TSlotCounts16 = std::array<std::uint64_t, TValueSlots16::kSlots>;

// Which pixels may be near a colour some row looks for: per row a box of
// stored channel values (each channel of at most 6 bits), and from the
// boxes, per channel, a table over its stored values of the boxes that
// hold it; a pixel passes when the three entries of its channels share a
// bit. Kernels take whichever form is cheaper for them.
struct TChannelFilter16 {
    static constexpr int kMaxValues = 64;
    static constexpr int kMaxBoxes = 16;  // bits of a table entry
    struct TChannel {
        int shift = 0;
        std::uint16_t max = 0;  // the channel's largest stored value
        alignas(64) std::uint16_t rows[kMaxValues] = {};
    };
    // Stored values lo[i] to hi[i] of each channel i, both included.
    struct TBox {
        std::uint16_t lo[3] = {}, hi[3] = {};
    };
    TChannel channel[3];
    int boxCount = 0;
    TBox box[kMaxBoxes];

    // The boxes and tables for `boxes` (at most kMaxBoxes), once each
    // channel's shift and max are set; a box empty in some channel is left
    // out.
    void SetBoxes(const TBox* boxes, int count);
    bool Passes(std::uint32_t v) const {
        return (channel[0].rows[(v >> channel[0].shift) & channel[0].max] &
                channel[1].rows[(v >> channel[1].shift) & channel[1].max] &
                channel[2].rows[(v >> channel[2].shift) & channel[2].max]) != 0;
    }
};

// Pixels of one value, one after another in a list of filtered pixels.
struct TValueRun16 {
    std::uint16_t value = 0;
    std::uint32_t pixels = 0;
    bool operator==(const TValueRun16&) const = default;
};
using TValueRuns16 = std::vector<TValueRun16>;

// Kernels for `width` 16-bit pixels of one row: each pixel whose value has
// a slot gets that slot's new value and is counted in it (TTally::Pixels),
// or the slot gets one for the row when any pixel has it (TTally::Rows);
// every other pixel, and every byte outside the row, is left as it is.
// With a filter, every other pixel it passes is added to `near` in the
// row's order (the values with a slot are counted already): to the last
// run when of its value, else as a new run. Exposed so the tests can check
// each against the portable one.
namespace pixels16_detail {
using TKernel16 = void (*)(const TValueSlots16&, const TChannelFilter16*, std::uint8_t*, std::int64_t, TSlotCounts16&,
                           TValueRuns16& near, TTally tally);
void MapPortable(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* row, std::int64_t width,
                 TSlotCounts16& counts, TValueRuns16& near, TTally tally);
void MapAvx512(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* row, std::int64_t width,
               TSlotCounts16& counts, TValueRuns16& near, TTally tally);
void MapAvx2(const TValueSlots16& t, const TChannelFilter16* filter, std::uint8_t* row, std::int64_t width,
             TSlotCounts16& counts, TValueRuns16& near, TTally tally);
using colour_map_detail::HaveAvx2;
// F and BW: unlike the row kernels, these need no VBMI.
bool HaveAvx512();
}  // namespace pixels16_detail

// The kernel for this machine, chosen once.
pixels16_detail::TKernel16 ChosenKernel16();
