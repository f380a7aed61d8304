/*
 * Gives the session families one reading of windows, sizes, expiry and names, so that their
 * records agree. The functions keep no state of their own. Malformed window texts and failed asset
 * encoding come back as errors, while an absent size or an unknown policy or level gets a fallback
 * value.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/codes.h"
#include "utils/convert.h"
#include "utils/logs.h"
#include "utils/records.h"
#include "utils/times.h"

namespace oracleBackupV1::sessions {

namespace {
constexpr const char* WindowLayout = "%Y-%m-%d %H:%M:%S";

// Digits are taken from the low end and made positive one by one, so the value itself is never
// negated, which would overflow for the smallest one. For -15 the remainders are -5 and -1, giving
// "-15".
std::string Int128Text(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  std::string out;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    out.insert(out.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  return neg ? "-" + out : out;
}

utils::Result<int64_t> ParseWindowText(const std::string& text) {
  // Exactly "YYYY-MM-DD HH:MM:SS": anything else (an RFC 3339 text, a 12-hour clock) is refused.
  bool shape = text.size() == 19;
  for (size_t i = 0; shape && i < text.size(); ++i) {
    char c = text[i];
    if (i == 4 || i == 7) shape = c == '-';
    else if (i == 10) shape = c == ' ';
    else if (i == 13 || i == 16) shape = c == ':';
    else shape = c >= '0' && c <= '9';
  }
  if (!shape) return utils::Failf("parsing time \"{}\" as \"2006-01-02 15:04:05\": wrong layout", text);
  // The shape check looks at digits and separators only; a month of 13 passes it and is refused
  // here.
  return utils::ConvertDateStringToSeconds(text, WindowLayout);
}
}  // namespace

utils::Result<Window> ParseWindow(const std::string& startDate, const std::string& endDate) {
  auto s = ParseWindowText(startDate);
  if (!s) return utils::Fail(utils::WrapErr(utils::Wrapf(s.error(), "error parsing start date: {}")));
  auto e = ParseWindowText(endDate);
  if (!e) return utils::Fail(utils::WrapErr(utils::Wrapf(e.error(), "error parsing end date: {}")));
  return Window{*s, *e};
}

bool isBackupInDateRange(std::optional<int64_t> t, const Window& w) {
  return t && *t >= w.start && *t < w.end;
}

bool isBackupCompleted(std::string_view state, std::span<const std::string_view> accepted) {
  for (auto a : accepted)
    if (state == a) return true;
  return false;
}

utils::Result<std::string> formatAssetsJSON(const std::string& assetName) {
  try {
    return utils::AssetsJson({{assetName}});
  } catch (const std::exception& e) {
    return utils::Failf("error marshalling assets: {}", e.what());
  }
}

std::string convertSizeToString(std::optional<int64_t> gb) {
  if (!gb) return "0";
  // Widened before the shift, since 2^40 GB is 2^70 bytes, beyond 64 bits.
  return Int128Text(static_cast<__int128>(*gb) << 30);
}

std::string convertSizeToString(std::optional<double> gb) {
  if (!gb) return "0";
  double bytes = *gb * 1024 * 1024 * 1024;
  // The limit lies just under the int64_t maximum of about 9.22e18; casting a larger value, an
  // infinity or a NaN would be undefined behaviour.
  if (!std::isfinite(bytes) || std::fabs(bytes) >= 9.2e18) return "0";
  return std::to_string(static_cast<int64_t>(std::trunc(bytes)));
}

std::string extractPolicyName(const std::vector<types::PolicyItem>& policies, const std::string& name) {
  for (const auto& p : policies)
    if (p.AssetName == name) return p.PolicyName;
  return name;
}

int64_t AddDays(int64_t t, int64_t days) {
  // Clamped before the cast, so the day count fits an int.
  if (days > 3650000 || days < -3650000) days = days > 0 ? 3650000 : -3650000;  // ten thousand years at most
  return utils::AddDate(t, 0, 0, static_cast<int>(days), utils::Zone::UTC());
}

int64_t AddYears(int64_t t, int years) { return utils::AddDate(t, years, 0, 0, utils::Zone::UTC()); }

std::string AssetLookupFailed(std::string_view family, const std::string& assetId) {
  utils::AddLog(fmt::format("Asset lookup failed for {}, its backups are reported under the asset OCID: {}", family,
                            assetId.empty() ? "(none)" : assetId),
                "warning");
  return assetId;
}

std::string LevelOf(std::span<const LevelWord> table, const std::string& type, std::string_view kind) {
  return utils::MapCode(table, std::string_view(type), type, fmt::format("Job level not defined for {}: {}.", kind, type));
}

}  // namespace oracleBackupV1::sessions
