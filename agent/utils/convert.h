#pragma once
// Conversion, text and file helpers shared by importers and the core.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace utils {

// size is a decimal number ("1.5", "-2", "3e2"); NaN, infinities and hexadecimal forms are invalid sizes.
Result<std::string> ConvertSize(const std::string& size, const std::string& unitFrom, const std::string& unitTo);
namespace detail {
// The same conversion in double arithmetic alone, for tests that compare the two.
Result<std::string> ConvertSizeByDouble(const std::string& size, const std::string& unitFrom, const std::string& unitTo);
}  // namespace detail

// layoutIn is a date::parse pattern (strptime-like: %Y-%m-%dT%H:%M:%S, %z for offsets). A pattern without a zone
// reads the text as UTC; a fraction of a second after %S (up to nine digits) is dropped, never rounded.
Result<int64_t> ConvertDateStringToSeconds(std::string_view date, std::string_view layoutIn);
namespace detail {
// The same read through the date library's stream reader alone, for tests that compare the two.
Result<int64_t> ConvertDateStringToSecondsByStream(std::string_view date, std::string_view layoutIn);
}  // namespace detail
// Adds increaseSeconds and formats with layoutOut (a date::format pattern) in the parsed zone.
Result<std::string> ConvertDateStringAndIncreaseTime(const std::string& date, const std::string& layoutIn,
                                                     const std::string& layoutOut, int64_t increaseSeconds);

// Unix seconds of 2099-12-31T23:59:59Z: the expiry of a copy that never expires.
constexpr int64_t GetPermanentRetentionTime() { return 4102444799LL; }

// White space in these helpers is Unicode's (no-break space, U+2028 and the like included), read from valid UTF-8
// only: a byte that is not part of a valid character is never white space.
std::string ParseHtmlToString(const std::string& html);
std::vector<std::string> SplitStringIntoParts(const std::string& s, int length);
bool IsDirectoryPath(const std::string& path);
bool ContainsUint64(const std::vector<uint64_t>& list, uint64_t value);
std::string TrimSpace(std::string_view s);

// name + "_" + local "2006-01-02_15-04-05" + "_".
std::string UniqueFileName(const std::string& name);

// Copies one regular file (never through a link) into a file of mode 0600.
Status CopyFile(const std::string& src, const std::string& dst);
// Copies the regular files of src (no sub-folders, no links) to dst, or to GPATH/dst/debug when GPATH is set;
// missing folders are made 0700.
Status CopyDir(const std::string& src, const std::string& dst);

}  // namespace utils
