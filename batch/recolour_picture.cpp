#include "batch/recolour_picture.h"

#include "batch/indexed_picture.h"
#include "batch/picture_input.h"
#include "batch/png_picture.h"
#include "batch/stream_picture.h"
#include "platform/atomic_file.h"

TWriteOptions ResultWriteOptions(const TFileIdentity& read, const TRecolourOptions& options) {
    TWriteOptions w;
    w.durable = options.durable;
    w.followLinks = options.replacesInput;
    if (options.replacesInput) w.readFrom = read;
    // A stop need not wait for a large result to reach the disk: the
    // result is dropped then, before it has taken any name.
    w.between = GiveUpCheck(options);
    return w;
}

std::function<void()> GiveUpCheck(const TRecolourOptions& options) {
    if (!options.giveUp) return {};
    return [giveUp = options.giveUp] {
        if (giveUp()) throw EGivenUp();
    };
}

TWriteOptions ResultWriteOptions(const TPictureFile& in, const TRecolourOptions& options) {
    return ResultWriteOptions(in.Identity(), options);
}

namespace {

// Whether the file starts as a PNG file does. A name that cannot be opened
// is left to the BMP reader, which says why.
bool IsPngFile(const std::string& name) {
    const TInputFile file(name);
    std::uint8_t signature[sizeof kPngSignature];
    return file.IsOpen() && ReadSomeAt(file.Fd(), signature, sizeof signature, 0) == sizeof signature &&
           HasPngSignature(signature, sizeof signature);
}

}  // namespace

void RecolourPicture(const std::string& input, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit) {
    if (IsPngFile(input)) return RecolourPng(TPngFile(input), output, map, options, outcome, beforeCommit);
    const TPictureFile file(input);
    if (file.Layout().kind == TPictureKind::Indexed)
        RecolourIndexed(file, output, map, options, outcome, beforeCommit);
    else
        StreamPixels(file, output, map, options, outcome, beforeCommit);
}
