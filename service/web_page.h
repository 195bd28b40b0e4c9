#pragma once
// The web page served at / (service/web_page.html, one file with its CSS and
// JavaScript inline), carried inside the program: embedded at build time, so the
// service needs no file beside it and no network but its own.

#include <string_view>

namespace liverec {

std::string_view WebPage();

}  // namespace liverec
