/*
 * Opens and saves pictures, BMP only. LoadPictureFile checks the extension, ignoring case, before
 * reading anything. It refuses icons, metafiles, names without an extension and any other kind
 * with an Exception that names the file. SavePictureFile forces the .bmp extension and returns the
 * name it wrote. It passes back what the save reported as lost.
 */
#include "images/image_files.h"

#include <algorithm>

#include "core/errors.h"
#include "platform/file_names.h"

namespace {

// Lowers only ASCII A..Z; any other byte, such as part of a UTF-8 letter, stays as it is.
std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
    throw Exception("Cannot open " + name + ": " + why + "; only BMP pictures (.bmp) can be opened");
}

}  // namespace

TBitmap LoadPictureFile(const std::string& name) {
    const std::string ext = AsciiLower(ExtractFileExt(name));
    if (ext == ".ico")
        Refuse(name, "icons cannot be recoloured or picked from");
    if (ext == ".wmf" || ext == ".emf")
        Refuse(name, "metafiles cannot be recoloured or picked from");
    // Checked after the named kinds, so ".ico" gets its own reason rather than the general one.
    if (ext.empty())
        Refuse(name, "the name has no picture file extension");
    if (ext != ".bmp")
        Refuse(name, "the extension \"" + ext + "\" names no known picture kind");
    TBitmap picture;
    picture.LoadFromFile(name);
    return picture;
}

std::string PictureSaveName(const std::string& name) { return WithExtension(name, ".bmp"); }

std::string SavePictureFile(const TBitmap& picture, const std::string& name, std::vector<std::string>* warnings) {
    const std::string target = PictureSaveName(name);
    std::vector<std::string> lost = picture.SaveToFile(target);
    // Passing null for `warnings` discards the list.
    if (warnings) *warnings = std::move(lost);
    return target;
}
