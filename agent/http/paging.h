#pragma once
// The one paging loop of the importers: offsets (or page numbers), page tokens, cursors and next links, with the
// stop rules as options, a guard against a token, cursor or link coming round again, and a cap on pages.
//
//   http::paging::Options o{.style = http::paging::Style::Offset, .limit = 50, .stopOnTotal = true, .what = "Jobs"};
//   auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
//     auto page = getJobs(at.offset);  if (!page) return utils::Fail(page.error());
//     ...keep page->Jobs...;  return http::paging::Page{.count = page->Jobs.size(), .total = page->Total};
//   });
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/error.h"

namespace http::paging {

enum class Style {
  Offset,      // Position::offset advances by limit
  PageNumber,  // Position::offset is the page number, advancing by one
  PageToken,   // Position::token is the previous page's next token ("" first)
  Cursor,      // the same, for cursors
  NextLink,    // Position::token is the URL to fetch ("" first): the previous page's next link, resolved on base
};

// What one fetched page says about the walk.
struct Page {
  size_t count = 0;                // items on the page
  std::string next{};              // next token, cursor or link; "" for none
  std::optional<int64_t> total{};  // the listing's total, when the reply gives one
  bool last = false;               // the reply's own last-page flag
};

// Which page to fetch.
struct Position {
  int64_t offset = 0;  // Offset / PageNumber
  std::string token;   // PageToken / Cursor / NextLink
  size_t index = 0;    // pages fetched before this one
};

struct Options {
  Style style = Style::Offset;
  int64_t limit = 0;         // page size (Offset)
  int64_t first = 0;         // first offset or page number
  bool stopOnEmpty = true;   // a page with no items ends the walk
  bool stopOnShort = false;  // a page with fewer than limit items ends it
  bool stopOnTotal = false;  // the next offset (or page count) reaching total ends it
  bool stopOnLast = false;   // the page's last flag ends it
  size_t maxPages = 100000;  // more pages than this is an error
  std::string base{};        // NextLink: links must keep this URL's scheme, host and port
  std::string what{};        // the listing's path, named in errors
};

// Fetches pages until a stop rule holds. Token styles end on an empty next; a next seen before in the same walk,
// a next link to another origin, and a walk over maxPages are errors naming `what`.
utils::Status Walk(const Options& options, const std::function<utils::Result<Page>(const Position&)>& fetch);

// The absolute form of link resolved on base, or an error when it leaves base's scheme, host or port.
utils::Result<std::string> SameOriginLink(const std::string& base, const std::string& link, const std::string& what);

}  // namespace http::paging
