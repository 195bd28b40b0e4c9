#pragma once
// The script library that every JsonObject engine loads: the helper functions
// get__count, get__name_All, get__extend and set__json, and a JSON
// implementation defined only where the engine lacks one. Built into the
// program from script/json_library.js.

#include <string_view>

namespace liverec {

// The library's source text (ASCII). Valid for the life of the program.
std::string_view JsonLibraryScript();

}  // namespace liverec
