#pragma once
// HTTP status texts as products' error messages show them.
#include <string>

namespace http {

// "200 OK", "404 Not Found": the code, a blank and the reason phrase (just the code when there is none).
std::string StatusText(long code);

}  // namespace http
