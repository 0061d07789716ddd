/*
 * Finds a name's extension, and appends a wanted extension unless the name already ends with
 * exactly that one.
 */
#include "platform/file_names.h"

std::string ExtractFileExt(const std::string& name) {
    auto last = name.find_last_of(".\\/:");
    // For "dir.x/f" the last of these characters is "/", so there is no extension and the result
    // is empty.
    if (last == std::string::npos || name[last] != '.') return {};
    return name.substr(last);
}

std::string WithExtension(const std::string& name, const std::string& ext) {
    return ExtractFileExt(name) == ext ? name : name + ext;
}
