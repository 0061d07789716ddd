#pragma once

#include <string>

// The extension of a file name: the text from its last "." to the end,
// provided that dot stands after every "\", "/" and ":" of the name (a dot
// in a folder name or a drive is no extension); empty when there is none.
std::string ExtractFileExt(const std::string& name);

// The name to save under: name itself when its extension equals ext byte for
// byte (letter case significant), otherwise name with ext appended, whatever
// extension it had ("pal.PALBMP" -> "pal.PALBMP.palbmp").
std::string WithExtension(const std::string& name, const std::string& ext);
