#pragma once
// The player movie the program carries (resources/player_movie.txt, built into
// the program): the bytes that PlayerObject::Load writes as "Play.Swf".

#include <string_view>

namespace liverec {

std::string_view PlayerMovie();

}  // namespace liverec
