#pragma once
// The login token of one importer run, shared by all of its workers. One lock covers the expiry check and the
// renewal, so concurrent callers that find it expired renew it once.
//
//   http::TokenCache tokens([&]() -> utils::Result<http::Token> { ...login...; return http::Token{t, now + 60}; });
//   auto t = tokens.Get();      // logs in on first use and whenever the token has expired
//   if (status == 401) tokens.Invalidate();
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "utils/error.h"

namespace http {

struct Token {
  std::string Value;
  int64_t ExpiresOn = 0;  // Unix seconds; 0 with an empty value: not logged in yet
  bool SingleUse = false;  // good for one Get only (a product that grants a lifetime of zero)
};

// When a held token counts as expired, compared with utils::Now().
enum class Expiry {
  Before,        // ExpiresOn < now
  AtOrBefore,    // ExpiresOn <= now
  Always,        // every Get renews (a validity of zero)
};

class TokenCache {
 public:
  using Renew = std::function<utils::Result<Token>()>;
  explicit TokenCache(Renew renew, Expiry expiry = Expiry::Before) : renew_(std::move(renew)), expiry_(expiry) {}

  // The token in force, renewed first when there is none or it has expired. A failed renewal keeps nothing.
  utils::Result<std::string> Get();
  // The next Get renews (for example after a 401).
  void Invalidate();
  Token Current() const;
  // Changes the rule (a login reply may say how long its tokens live).
  void SetExpiry(Expiry e);

 private:
  bool expiredLocked() const;
  Renew renew_;
  Expiry expiry_;
  Token token_;
  bool valid_ = false;
  mutable std::mutex mu_;
};

// The error for a token reply that does not decode: its status and size, never its body (it may hold a secret).
utils::Error TokenReplyError(const utils::Error& decodeError, long status, size_t bodyLength);

}  // namespace http
