#pragma once
// Lexical path handling (no file-system access).
#include <string>
#include <string_view>

namespace utils {

// The shortest path naming the same file as p by lexical rules alone: repeated slashes become one, "." elements
// go, ".." removes the element before it (at the root it stays at the root; in a relative path with nothing
// left to remove it is kept), and a trailing slash goes. "" becomes ".".
std::string CleanPath(std::string_view p);

}  // namespace utils
