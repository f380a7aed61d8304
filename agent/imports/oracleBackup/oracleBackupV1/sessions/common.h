#pragma once
// What the five session families share: the window, the state and window filters, the asset list, the size
// text, the policy lookup by asset name, calendar expiry, and naming a backup whose asset lookup failed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/types/types.h"
#include "utils/codes.h"
#include "utils/error.h"

namespace oracleBackupV1::sessions {

// Window bounds in Unix seconds: a backup at start belongs to the window, one at end to the next.
struct Window {
  int64_t start = 0;
  int64_t end = 0;
};

// Reads the two window texts ("2006-01-02 15:04:05", UTC). Errors "error parsing start date: ..." and
// "error parsing end date: ...".
utils::Result<Window> ParseWindow(const std::string& startDate, const std::string& endDate);

bool isBackupInDateRange(std::optional<int64_t> backupTime, const Window& w);
bool isBackupCompleted(std::string_view state, std::span<const std::string_view> accepted);

// [{"name":...}] compactly; error "error marshalling assets: ...".
utils::Result<std::string> formatAssetsJSON(const std::string& assetName);

// Gigabytes as bytes: whole ones shifted by 30 bits, fractional ones times 1024^3 truncated; "0" when absent.
std::string convertSizeToString(std::optional<int64_t> sizeInGBs);
std::string convertSizeToString(std::optional<double> sizeInGBs);

// The policy of the first pair whose asset name equals name, else name itself.
std::string extractPolicyName(const std::vector<types::PolicyItem>& policies, const std::string& name);

// Calendar days or years later in UTC (same clock time; 29 February + years becomes 1 March when needed).
int64_t AddDays(int64_t unixSeconds, int64_t days);
int64_t AddYears(int64_t unixSeconds, int years);

// A backup whose asset could not be named is kept under the OCID it carries, with a warning.
std::string AssetLookupFailed(std::string_view family, const std::string& assetId);

// The level word of a type text, or the text itself with the warning "Job level not defined for <kind>: <t>."
// (once per distinct text, through the code-table lookup).
using LevelWord = utils::CodeWord<std::string_view>;
std::string LevelOf(std::span<const LevelWord> table, const std::string& type, std::string_view kind);

}  // namespace oracleBackupV1::sessions
