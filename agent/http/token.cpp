/*
 * Serves one cached token and calls the renewal function once the held token no longer counts.
 * Public methods take the mutex before touching the shared state, while expiredLocked relies on
 * its caller holding it.
 */
#include "http/token.h"

#include <fmt/format.h>

#include "utils/times.h"

namespace http {

bool TokenCache::expiredLocked() const {
  if (!valid_) return true;
  switch (expiry_) {
    // With ExpiresOn 100 at time 100, Before still serves the token and AtOrBefore renews it.
    case Expiry::Before: return token_.ExpiresOn < utils::Now();
    case Expiry::AtOrBefore: return token_.ExpiresOn <= utils::Now();
    case Expiry::Always: return true;
  }
  return true;
}

utils::Result<std::string> TokenCache::Get() {
  std::lock_guard lk(mu_);
  if (expiredLocked()) {
    // The lock is held during renew_, so the callback must not call this cache.
    auto t = renew_();
    if (!t) {
      valid_ = false;
      return utils::Fail(t.error());
    }
    token_ = std::move(*t);
    // A single-use token serves this Get and no other.
    valid_ = !token_.SingleUse;
  }
  return token_.Value;
}

void TokenCache::Invalidate() {
  std::lock_guard lk(mu_);
  valid_ = false;
}

Token TokenCache::Current() const {
  std::lock_guard lk(mu_);
  return token_;
}

void TokenCache::SetExpiry(Expiry e) {
  std::lock_guard lk(mu_);
  expiry_ = e;
}

utils::Error TokenReplyError(const utils::Error& decodeError, long status, size_t bodyLength) {
  (void)decodeError;  // its text may quote the body
  return utils::Error::WithStatus(
      fmt::format("token reply could not be read (status {}, {} bytes)", status, bodyLength), static_cast<int>(status));
}

}  // namespace http
