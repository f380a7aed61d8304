#include "imports/arcServeUDP/arcServeUDPV9/jobSessions.h"

#include <re2/re2.h>

#include <charconv>
#include <fmt/format.h>
#include <memory>
#include <source_location>

#include "imports/arcServeUDP/arcServeUDPV9/codes.h"
#include "utils/checked.h"
#include "utils/convert.h"
#include "utils/logcut.h"

namespace arcServeUDPV9 {

namespace {

// The last instant the date layout can write and read back (9999-12-31T23:59:59Z).
constexpr int64_t kLastWritable = 253402300799;

// Messages over 1024 bytes keep 1021 bytes and "...".
constexpr utils::CutRule kMessageCut{.limit = 1024, .cutAtLimit = false, .keep = 1021, .suffix = "..."};

// The cause is a plain error; the job's id goes in front and the place of the caller behind.
utils::Error JobError(const utils::Error& cause, const std::string& id,
                      std::source_location at = std::source_location::current()) {
  return utils::WrapErr(utils::Error(fmt::format("job {}: {}", id, cause.text()), cause), at);
}

bool ParseInt64(std::string_view text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The element name of each retention flag; any other flag looks in the backup configuration, whose first letter
// may be either case.
const RE2& RetentionPattern(int64_t flag) {
  static const auto make = [](const char* element) {
    std::string pattern = fmt::format(R"({}>(?:\s?|.*?)+?<.*?:retentionCount>(\d+)<.*?:retentionCount>)", element);
    return std::make_unique<RE2>(pattern);
  };
  static const auto day = make("daySchedule"), week = make("weekSchedule"), month = make("monthSchedule"),
                    other = make("[b|B]ackupConfiguration");
  switch (flag) {
    case 1: return *day;
    case 2: return *week;
    case 4: return *month;
    default: return *other;
  }
}

}  // namespace

utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text) {
  return utils::ConvertDateStringToSeconds(text, kISOLayout);
}

utils::Result<int64_t> getRetentionDaysFromXML(int64_t retentionFlag, const std::string& policyXML) {
  const RE2& re = RetentionPattern(retentionFlag);
  if (!re.ok()) return utils::Failf("retention pattern: {}", re.error());
  std::string digits;
  if (!RE2::PartialMatch(policyXML, re, &digits)) return 0;
  int64_t days = 0;
  if (!ParseInt64(digits, days)) return utils::Failf("retention count {} out of range", utils::CutBody(digits));
  return days;
}

utils::Result<std::string> resolveAssets(const std::string& client) { return utils::AssetsJson({{client}}); }

utils::Result<std::string> resolveLogs(const std::string& logs) {
  if (logs.empty()) return std::string();
  const std::string_view sep = utils::LogSeparator;
  std::vector<utils::JobSessionLog> entries;
  std::string_view rest = logs;
  for (int piece = 0; piece < utils::MAX_LOGS - 1; ++piece) {
    size_t at = rest.find(sep);
    std::string_view line = rest.substr(0, at);
    size_t first = line.find('_');
    size_t second = first == std::string_view::npos ? first : line.find('_', first + 1);
    if (second != std::string_view::npos) {
      auto time = convertApiDateToTimestamp(std::string(line.substr(0, first)));
      if (!time) return utils::Fail(time.error());
      std::string_view severityText = line.substr(first + 1, second - first - 1);
      int64_t severity = 0;
      if (!ParseInt64(severityText, severity))
        return utils::Failf("log severity \"{}\": not a 64-bit integer", utils::CutBody(severityText));
      entries.push_back({std::to_string(*time), resolveLogSeverity(severity),
                         utils::CutLogText(line.substr(second + 1), kMessageCut)});
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + sep.size());
  }
  return utils::LogsJson(entries);
}

utils::Result<std::vector<utils::JobSession>> JobSessionProcessor::Process(const std::vector<Session>& sessions) const {
  std::vector<utils::JobSession> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) {
    auto days = getRetentionDaysFromXML(s.RetentionFlag, s.PolicyXML);
    if (!days) return utils::Fail(JobError(days.error(), s.SessionId));
    auto start = convertApiDateToTimestamp(s.StartTime);
    if (!start) return utils::Fail(JobError(start.error(), s.SessionId));
    auto end = convertApiDateToTimestamp(s.EndTime);
    if (!end) return utils::Fail(JobError(end.error(), s.SessionId));

    // The retention is product data: a count whose seconds, or whose expiry, leave the range of the times the
    // agent can hold fails the job rather than wrapping.
    auto last = utils::CheckedAddScaled(*start, *days, 86400, fmt::format("expiry of job {}", s.SessionId));
    if (!last) return utils::Fail(utils::WrapErr(last.error()));
    if (*last > kLastWritable)
      return utils::Fail(utils::WrapErr(utils::Error(
          fmt::format("expiry of job {} out of range: {} days after {}", s.SessionId, *days, s.StartTime))));
    auto expiryText = utils::ConvertDateStringAndIncreaseTime(s.StartTime, kISOLayout, kISOLayout, *days * 86400);
    if (!expiryText) return utils::Fail(expiryText.error());
    auto expiry = convertApiDateToTimestamp(*expiryText);
    if (!expiry) return utils::Fail(JobError(expiry.error(), s.SessionId));

    auto assets = resolveAssets(s.Client);
    if (!assets) return utils::Fail(JobError(assets.error(), s.SessionId));
    std::string logs;
    if (s.Status != 1) {
      auto resolved = resolveLogs(s.Logs);
      if (!resolved) return utils::Fail(JobError(resolved.error(), s.SessionId));
      logs = std::move(*resolved);
    }

    utils::JobSession j;
    j.PolicyName = s.PolicyName;
    j.Status = resolveJobStatus(s.Status);
    j.StartTime = *start;
    j.EndTime = *end;
    j.Size = std::to_string(s.Size);
    j.SessionId = s.SessionId;
    j.Level = resolveJobLevel(s.Level);
    j.ExpirationAt = *expiry;
    j.Type = resolveJobType(s.Type);
    j.Assets = std::move(*assets);
    j.Logs = std::move(logs);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace arcServeUDPV9
