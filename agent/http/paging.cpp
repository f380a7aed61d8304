/*
 * Walks a paged listing: Walk calls fetch with one position after another until a stop rule holds,
 * the next token is empty or something fails. Token styles move the position's token, the others
 * its offset. Next links first go through SameOriginLink, which resolves them against the base and
 * refuses those that leave its scheme, host or port. Walk hands no items back, so fetch must store
 * what it reads.
 */
#include "http/paging.h"

#include <memory>
#include <set>

#include <curl/curl.h>

#include "http/client.h"

namespace http::paging {

namespace {

struct Origin {
  std::string scheme, host, port;
};

utils::Result<Origin> OriginOf(CURLU* u) {
  Origin o;
  char* part = nullptr;
  auto take = [&](CURLUPart which, std::string& out, unsigned flags) -> bool {
    // libcurl allocates the part, so it is copied and then released with curl_free.
    if (curl_url_get(u, which, &part, flags) != CURLUE_OK) return false;
    out = part;
    curl_free(part);
    return true;
  };
  if (!take(CURLUPART_SCHEME, o.scheme, 0) || !take(CURLUPART_HOST, o.host, 0) ||
      !take(CURLUPART_PORT, o.port, CURLU_DEFAULT_PORT))
    return utils::Failf("address has no scheme, host or port");
  // Scheme and host ignore letter case, but the comparison later is byte by byte.
  for (auto* s : {&o.scheme, &o.host})
    for (char& c : *s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

}  // namespace

utils::Result<std::string> SameOriginLink(const std::string& base, const std::string& link, const std::string& what) {
  UrlHandle b(curl_url(), &curl_url_cleanup);
  if (!b || curl_url_set(b.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return utils::Failf("paging of {}: base address {} does not parse", what, SafeURL(base));
  // Read before the link is set, because that overwrites the base in the same handle.
  auto want = OriginOf(b.get());
  if (!want) return utils::Fail(want.error());
  // Setting a relative link on a handle that holds the base resolves it there.
  if (curl_url_set(b.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK)
    return utils::Failf("paging of {}: next link {} does not parse", what, SafeURL(link));
  auto got = OriginOf(b.get());
  if (!got) return utils::Fail(got.error());
  if (got->scheme != want->scheme || got->host != want->host || got->port != want->port)
    return utils::Failf("paging of {}: next link {} leaves {}", what, SafeURL(link), SafeURL(base));
  char* full = nullptr;
  if (curl_url_get(b.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
    return utils::Failf("paging of {}: next link {} does not parse", what, SafeURL(link));
  std::string out = full;
  curl_free(full);
  return out;
}

utils::Status Walk(const Options& o, const std::function<utils::Result<Page>(const Position&)>& fetch) {
  const bool tokens = o.style == Style::PageToken || o.style == Style::Cursor || o.style == Style::NextLink;
  Position at{.offset = o.first, .token = "", .index = 0};
  std::set<std::string> followed;
  for (;;) {
    // Checked before the fetch: with maxPages 3, a listing that ends on its third page passes and
    // a fourth round fails.
    if (at.index >= o.maxPages) return utils::Failf("paging of {}: more than {} pages", o.what, o.maxPages);
    auto page = fetch(at);
    if (!page) return utils::Fail(page.error());
    ++at.index;

    if (o.stopOnEmpty && page->count == 0) return utils::Ok();
    if (o.stopOnLast && page->last) return utils::Ok();
    if (o.stopOnShort && o.limit > 0 && static_cast<int64_t>(page->count) < o.limit) return utils::Ok();

    if (tokens) {
      if (page->next.empty()) return utils::Ok();
      std::string next = page->next;
      if (o.style == Style::NextLink) {
        auto link = SameOriginLink(o.base, next, o.what);
        if (!link) return utils::Fail(link.error());
        next = *link;
      }
      // A server that repeats a token would otherwise keep the walk going round until maxPages.
      // Links are compared after resolving, so relative and absolute forms match.
      if (!followed.insert(next).second)
        return utils::Failf("paging of {}: {} {} came round again", o.what,
                            o.style == Style::NextLink ? "next link" : o.style == Style::Cursor ? "cursor" : "page token",
                            o.style == Style::NextLink ? SafeURL(next) : next);
      at.token = std::move(next);
      continue;
    }

    if (o.style == Style::PageNumber) {
      ++at.offset;
      // The offset counts pages here, so total is compared with pages: from first 1 with total 3,
      // the walk ends when the offset reaches 4.
      if (o.stopOnTotal && page->total && at.offset - o.first >= *page->total) return utils::Ok();
    } else {
      // Without a limit the offset moves by the items received. From 0 with limit 100 and total
      // 250, it stops at 300, after three pages.
      at.offset += o.limit > 0 ? o.limit : static_cast<int64_t>(page->count);
      if (o.stopOnTotal && page->total && at.offset - o.first >= *page->total) return utils::Ok();
    }
  }
}

}  // namespace http::paging
