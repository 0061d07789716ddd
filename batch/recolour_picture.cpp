#include "batch/recolour_picture.h"

#include "batch/indexed_picture.h"
#include "batch/picture_input.h"
#include "batch/stream_picture.h"
#include "platform/atomic_file.h"

TWriteOptions ResultWriteOptions(const TPictureFile& in, const TRecolourOptions& options) {
    TWriteOptions w;
    w.durable = options.durable;
    w.followLinks = options.replacesInput;
    if (options.replacesInput) w.readFrom = in.Identity();
    return w;
}

void RecolourPicture(const std::string& input, const std::string& output, const TColourMap& map,
                     const TRecolourOptions& options, TPictureOutcome& outcome, const TBeforeCommit& beforeCommit) {
    const TPictureFile file(input);
    if (file.Layout().kind == TPictureKind::Indexed)
        RecolourIndexed(file, output, map, options, outcome, beforeCommit);
    else
        StreamPixels(file, output, map, options, outcome, beforeCommit);
}
