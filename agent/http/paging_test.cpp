#include "http/paging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "http/status.h"
#include "http/token.h"
#include "support/support.h"

namespace {

using http::paging::Page;
using http::paging::Position;
using http::paging::Style;

// A scripted listing: pages by position key; records the positions asked for.
struct Listing {
  std::map<std::string, Page> pages;
  std::vector<std::string> asked;
  utils::Result<Page> operator()(const Position& at) {
    std::string key = at.token.empty() ? std::to_string(at.offset) : at.token;
    asked.push_back(key);
    auto it = pages.find(key);
    if (it == pages.end()) return Page{};
    return it->second;
  }
};

TEST(Paging, StylesAndStopRules) {
  struct Case {
    const char* name;
    http::paging::Options options;
    std::map<std::string, Page> pages;
    std::vector<std::string> wantAsked;
    const char* wantError;  // "" for none
  } cases[] = {
      {"offset to total", {.style = Style::Offset, .limit = 2, .stopOnTotal = true},
       {{"0", {.count = 2, .total = 5}}, {"2", {.count = 2, .total = 5}}, {"4", {.count = 1, .total = 5}}},
       {"0", "2", "4"}, ""},
      {"offset empty page", {.style = Style::Offset, .limit = 2}, {{"0", {.count = 2}}, {"2", {.count = 0}}},
       {"0", "2"}, ""},
      {"offset short page", {.style = Style::Offset, .limit = 2, .stopOnShort = true},
       {{"0", {.count = 2}}, {"2", {.count = 1}}}, {"0", "2"}, ""},
      {"page numbers from 1 to the page total", {.style = Style::PageNumber, .first = 1, .stopOnTotal = true},
       {{"1", {.count = 3, .total = 2}}, {"2", {.count = 3, .total = 2}}}, {"1", "2"}, ""},
      {"last flag", {.style = Style::Offset, .limit = 1, .stopOnLast = true},
       {{"0", {.count = 1}}, {"1", {.count = 1, .last = true}}}, {"0", "1"}, ""},
      {"page tokens", {.style = Style::PageToken}, {{"0", {.count = 1, .next = "t2"}}, {"t2", {.count = 1}}},
       {"0", "t2"}, ""},
      {"token on an empty page still followed when empty pages do not stop",
       {.style = Style::Cursor, .stopOnEmpty = false},
       {{"0", {.count = 0, .next = "c2"}}, {"c2", {.count = 1}}}, {"0", "c2"}, ""},
      {"repeated cursor", {.style = Style::Cursor, .what = "/jobs"},
       {{"0", {.count = 1, .next = "c1"}}, {"c1", {.count = 1, .next = "c2"}}, {"c2", {.count = 1, .next = "c1"}}},
       {"0", "c1", "c2"}, "paging of /jobs: cursor c1 came round again"},
      {"cap", {.style = Style::Offset, .limit = 1, .maxPages = 2, .what = "/jobs"},
       {{"0", {.count = 1}}, {"1", {.count = 1}}, {"2", {.count = 1}}}, {"0", "1"},
       "paging of /jobs: more than 2 pages"},
  };
  for (auto& c : cases) {
    Listing l{c.pages, {}};
    auto st = http::paging::Walk(c.options, std::ref(l));
    EXPECT_EQ(l.asked, c.wantAsked) << c.name;
    EXPECT_EQ(st ? "" : st.error().text(), c.wantError) << c.name;
  }
}

TEST(Paging, NextLinksStayOnTheConfiguredOrigin) {
  const std::string base = "https://vault.example:8443/api/";
  struct Case {
    const char* name;
    std::string next;
    std::vector<std::string> wantAsked;
    bool fails;
  } cases[] = {
      {"absolute, same origin", "https://vault.example:8443/api/jobs?skip=2", {"0", "https://vault.example:8443/api/jobs?skip=2"}, false},
      {"relative link resolved on base", "jobs?skip=2", {"0", "https://vault.example:8443/api/jobs?skip=2"}, false},
      {"host letter case", "https://VAULT.example:8443/api/jobs?skip=2", {"0", "https://VAULT.example:8443/api/jobs?skip=2"}, false},
      {"other host", "https://evil.example:8443/api/jobs", {"0"}, true},
      {"other port", "https://vault.example:9443/api/jobs", {"0"}, true},
      {"downgrade to http", "http://vault.example:8443/api/jobs", {"0"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto st = http::paging::Walk({.style = Style::NextLink, .base = base, .what = "jobs"},
                                 [&](const Position& at) -> utils::Result<Page> {
                                   asked.push_back(at.token.empty() ? "0" : at.token);
                                   return Page{.count = 1, .next = at.token.empty() ? c.next : ""};
                                 });
    EXPECT_EQ(asked, c.wantAsked) << c.name;
    EXPECT_EQ(!st, c.fails) << c.name << (st ? "" : st.error().text());
    if (!st) {
      EXPECT_NE(st.error().text().find("leaves https://vault.example:8443/api/"), std::string::npos) << c.name;
    }
  }
}

TEST(Paging, FetchFailureEndsTheWalk) {
  int calls = 0;
  auto st = http::paging::Walk({.style = Style::Offset, .limit = 10}, [&](const Position&) -> utils::Result<Page> {
    if (++calls == 2) return utils::Failf("page 2 failed");
    return Page{.count = 10};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "page 2 failed");
  EXPECT_EQ(calls, 2);
}

TEST(TokenCache, FifteenCallersRenewOnceAndExpiryRules) {
  testsupport::FakeClock clock(1000);
  std::atomic<int> logins = 0;
  http::TokenCache tokens([&]() -> utils::Result<http::Token> {
    ++logins;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // callers pile up behind the lock
    return http::Token{"t" + std::to_string(logins.load()), clock.now + 60};
  });
  std::vector<std::thread> callers;
  std::atomic<int> good = 0;
  for (int i = 0; i < 15; ++i)
    callers.emplace_back([&] {
      auto t = tokens.Get();
      if (t && *t == "t1") ++good;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(good, 15);

  clock.now = 1060;  // ExpiresOn == now: still good under the "before" rule
  EXPECT_EQ(*tokens.Get(), "t1");
  tokens.SetExpiry(http::Expiry::AtOrBefore);
  EXPECT_EQ(*tokens.Get(), "t2");
  tokens.Invalidate();
  EXPECT_EQ(*tokens.Get(), "t3");
  tokens.SetExpiry(http::Expiry::Always);
  EXPECT_EQ(*tokens.Get(), "t4");
  EXPECT_EQ(logins, 4);
}

TEST(TokenCache, SingleUseTokenIsRenewedOnEveryGet) {
  testsupport::FakeClock clock(1000);
  int logins = 0;
  http::TokenCache tokens([&]() -> utils::Result<http::Token> {
    ++logins;
    return http::Token{.Value = "t" + std::to_string(logins), .ExpiresOn = clock.now + 3600, .SingleUse = logins < 3};
  });
  EXPECT_EQ(*tokens.Get(), "t1");
  EXPECT_EQ(*tokens.Get(), "t2");
  EXPECT_EQ(*tokens.Get(), "t3");  // a lasting token again: kept
  EXPECT_EQ(*tokens.Get(), "t3");
  EXPECT_EQ(logins, 3);
}

TEST(TokenCache, FailedRenewalKeepsNothingAndTheReplyIsNeverQuoted) {
  int calls = 0;
  http::TokenCache tokens([&]() -> utils::Result<http::Token> {
    if (++calls == 1) return utils::Fail(http::TokenReplyError(utils::Error("bad json: {\"access_token\":\"s3cr3t\""), 200, 33));
    return http::Token{"ok", INT64_MAX};
  });
  auto first = tokens.Get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "token reply could not be read (status 200, 33 bytes)");
  EXPECT_EQ(first.error().status(), 200);
  EXPECT_EQ(*tokens.Get(), "ok");
}

TEST(StatusText, KnownAndUnknownCodes) {
  EXPECT_EQ(http::StatusText(200), "200 OK");
  EXPECT_EQ(http::StatusText(404), "404 Not Found");
  EXPECT_EQ(http::StatusText(599), "599");
}

}  // namespace
