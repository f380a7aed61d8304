#pragma once
// The retry rule every service client of the importer is given: how many attempts, which outcomes are tried
// again (the provider's usual decision), and the wait before the next attempt.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace oracleBackup::http {

// What one attempt gave: a reply (status, the service's error code, its Retry-After header) or no reply at all.
struct Outcome {
  bool replied = false;  // false: no connection, time-out, TLS failure, a reply cut short
  long status = 0;
  std::string code{};        // the service's error code from the reply body, "" when none
  std::string retryAfter{};  // the Retry-After header, "" when absent
};

// Retry-After read as a duration of whole or fractional seconds ("2", "1.5"); none for anything else.
inline std::optional<std::chrono::nanoseconds> ParseRetryAfter(const std::string& v) {
  if (v.empty()) return std::nullopt;
  size_t i = 0, digits = 0;
  int64_t whole = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
    if (whole > 100000000) return std::nullopt;  // far beyond any wait a service asks for
    whole = whole * 10 + (v[i] - '0');
  }
  int64_t frac = 0, scale = 1000000000;
  if (i < v.size() && v[i] == '.') {
    for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
      if (scale > 1) {
        scale /= 10;
        frac += (v[i] - '0') * scale;
      }
    }
  }
  if (i != v.size() || digits == 0) return std::nullopt;
  return std::chrono::nanoseconds(whole * 1000000000 + frac);
}

struct RetryRule {
  int maxAttempts = 5;

  // The provider's usual decision: 2xx is final; no reply is tried again; 409 IncorrectState and
  // 429 TooManyRequests are; 501 MethodNotImplemented never; otherwise 500 to 504 are.
  bool ShouldRetry(const Outcome& o) const {
    if (!o.replied) return true;
    if (o.status >= 200 && o.status < 300) return false;
    if (o.status == 409) return o.code == "IncorrectState";
    if (o.status == 429) return o.code == "TooManyRequests";
    if (o.status == 501 && o.code == "MethodNotImplemented") return false;
    return o.status >= 500 && o.status <= 504;
  }

  // The wait after attempt n (1 for the first) failed.
  std::chrono::nanoseconds Wait(const Outcome& o, int n) const {
    using namespace std::chrono;
    if (!o.replied) return seconds(1);
    if (o.status != 429) return nanoseconds(0);
    if (auto d = ParseRetryAfter(o.retryAfter)) return *d + *d / 10;
    if (n >= 5) return seconds(30);
    return std::min<nanoseconds>(seconds(int64_t{1} << n), seconds(30));
  }
};

inline RetryRule RetryPolicy() { return RetryRule{}; }

}  // namespace oracleBackup::http
