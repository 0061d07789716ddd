// Any bytes given to tintwright-batch as a picture file end in a result or
// an Exception naming the file, never a crash, a hang or an absurd
// allocation. Every reader of the batch is reached: the BMP layout, the
// pixel stream of each kind, the count of indices (RLE decoded), the PNG
// chunks, palette and rows (inflated, recoloured, deflated again), and the
// search for near colours. A BMP or indexed PNG result has the picture's
// own size; any other PNG result reads back as a picture of the same
// kind, every byte before and after its pixel data as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/near_miss.h"
#include "batch/recolour_picture.h"
#include "core/errors.h"
#include "platform/png_file.h"

namespace {

const TPassList& Passes() {
    // Black and white, which most small pictures hold, a chain, a 5-bit
    // colour and one that no 5-bit channel holds.
    static const TPassList passes = [] {
        TPassList p{};
        const TColor rows[][2] = {{0x000000, 0xFFFFFF}, {0xFFFFFF, 0x102030}, {0x102030, 0x000000},
                                  {0x080808, 0x313131}, {0x7F7F7F, 0x0A141E}};
        for (int r = 0; r < TColorTable::kRows; ++r)
            p[r] = r < 5 ? TColourPass{rows[r][0], rows[r][1]} : TColourPass{0xABCDEFu, 0xABCDEFu};
        return p;
    }();
    return passes;
}

// A folder of this process for the results, removed when it ends.
class TFolder {
public:
    TFolder() {
        char name[] = "/tmp/tw-batch-fuzz-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        path_ = name;
    }
    ~TFolder() {
        ::unlink((path_ + "/out").c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& Folder() {
    static const TFolder folder;
    return folder.Path();
}

// A PNG result of a picture not indexed, whose pixel data is new: it
// reads as a picture of the input's kind through its last row, and the
// bytes before and after its pixel data are the input's.
void CheckPngResult(const std::string& input, const std::string& output) {
    const TPngFile in(input), out(output);
    const TPngInfo &i = in.Info(), &o = out.Info();
    if (o.width != i.width || o.height != i.height || o.colourType != i.colourType || o.bitDepth != i.bitDepth ||
        o.interlaced != i.interlaced || o.idatOffset != i.idatOffset || o.fileSize - o.idatEnd != i.fileSize - i.idatEnd)
        std::abort();
    auto same = [&](std::uint64_t from, std::uint64_t to, std::uint64_t size) {
        std::string a(static_cast<std::size_t>(size), '\0'), b(a);
        in.ReadAt(a.data(), a.size(), from);
        out.ReadAt(b.data(), b.size(), to);
        return a == b;
    };
    if (!same(0, 0, i.idatOffset) || !same(i.idatEnd, o.idatEnd, i.fileSize - i.idatEnd)) std::abort();
    TPngRowReader rows(o, out.Reader(), out.Name());
    while (rows.Next()) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("picture", 0);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string input = "/proc/self/fd/" + std::to_string(fd);
    const std::string output = Folder() + "/out";
    static const TColourMap sequential = TColourMap::Sequential(Passes());
    static const TColourMap simultaneous = TColourMap::Simultaneous(Passes());
    const bool atOnce = size % 2;
    TRecolourOptions options;
    options.durable = false;
    options.simultaneous = atOnce;
    options.threads = 1;
    options.countsWanted = size % 3 != 0;
    options.nearMissRows = options.countsWanted ? 0x3FF : 0;
    ::unlink(output.c_str());
    try {
        TPictureOutcome outcome;
        RecolourPicture(input, output, atOnce ? simultaneous : sequential, options, outcome, nullptr);
        const bool png = size >= sizeof kPngSignature && HasPngSignature(data, sizeof kPngSignature);
        struct stat st {};
        if (::stat(output.c_str(), &st) != 0) std::abort();
        if (png && !outcome.table) {
            try {
                CheckPngResult(input, output);
            } catch (const Exception&) {
                std::abort();  // a result this reader cannot read back
            }
        } else if (static_cast<std::size_t>(st.st_size) != size) {
            std::abort();
        }
    } catch (const Exception&) {
    }
    ::close(fd);
    return 0;
}
