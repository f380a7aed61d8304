#pragma once
// Conversion, text and file helpers shared by importers and the core.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace utils {

Result<std::string> ConvertSize(const std::string& size, const std::string& unitFrom, const std::string& unitTo);

// layoutIn is a date::parse pattern (strptime-like: %Y-%m-%dT%H:%M:%S, %z for offsets). A pattern without a zone
// reads the text as UTC; fractions of a second are dropped.
Result<int64_t> ConvertDateStringToSeconds(const std::string& date, const std::string& layoutIn);
// Adds increaseSeconds and formats with layoutOut (a date::format pattern) in the parsed zone.
Result<std::string> ConvertDateStringAndIncreaseTime(const std::string& date, const std::string& layoutIn,
                                                     const std::string& layoutOut, int64_t increaseSeconds);

// Unix seconds of 2099-12-31T23:59:59Z: the expiry of a copy that never expires.
constexpr int64_t GetPermanentRetentionTime() { return 4102444799LL; }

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
