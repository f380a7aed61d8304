/*
 * Turns restore job rows into restore evidences, in row order. Process converts both times, then
 * has getSizeFromLogMessages search the job's messages for a size and writes it as text. The first
 * row that fails ends the run, and the evidences gathered so far are dropped.
 */
#include "imports/arcServeUDP/arcServeUDPV9/restores.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "imports/arcServeUDP/arcServeUDPV9/codes.h"
#include "imports/arcServeUDP/arcServeUDPV9/jobSessions.h"

namespace arcServeUDPV9 {

utils::Result<int64_t> getSizeFromLogMessages(const std::string& log) {
  static const RE2 size(R"((\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB|PB))");
  std::string number, unit;
  if (!RE2::PartialMatch(log, size, &number, &unit)) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for a double, such as 400 nines, counts as no size and gives 0 instead of
  // an error.
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  constexpr std::string_view units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  for (std::string_view u : units) {
    if (u == unit) break;
    // One factor for each unit passed: 5 GB passes B, KB and MB, so 5 * 1024^3 = 5368709120.
    value *= 1024;
  }
  // 2^63 is the first value a signed 64-bit integer cannot hold.
  if (!(value < 9223372036854775808.0))
    return utils::Failf("size {} {} out of range", utils::CutBody(number), unit);
  return static_cast<int64_t>(value);
}

utils::Result<std::vector<utils::RestoreEvidence>> RestoreEvidenceProcessor::Process(
    const std::vector<RestoreSession>& restores) const {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(restores.size());
  for (const auto& r : restores) {
    auto start = convertApiDateToTimestamp(r.StartTime);
    if (!start) return utils::Fail(start.error());
    auto end = convertApiDateToTimestamp(r.EndTime);
    if (!end) return utils::Fail(end.error());
    auto size = getSizeFromLogMessages(r.Log);
    if (!size)
      return utils::Fail(utils::WrapErr(
          utils::Error(fmt::format("restore job {}: {}", r.SessionId, size.error().text()), size.error())));
    out.push_back({r.SessionId, *start, *end, resolveJobStatus(r.Status), std::to_string(*size)});
  }
  return out;
}

}  // namespace arcServeUDPV9
