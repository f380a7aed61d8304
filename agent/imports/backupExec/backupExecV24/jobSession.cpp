/*
 * Turns the raw columns of a backup job history row into the texts a job session record holds.
 * Assets and alert logs arrive as one text joined by "||"; both are split the same way and written
 * as JSON, the logs after a pattern has picked out their parts. Levels are looked up by exact name
 * and ids are formatted from their bytes. The processor then copies finished items into records
 * and converts nothing.
 */
#include "imports/backupExec/backupExecV24/jobSession.h"

#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "utils/codes.h"
#include "utils/uuid.h"

namespace backupExecV24 {

namespace {

constexpr std::string_view kSeparator = "||";

// Pieces between separators, empty ones kept: an empty text is one empty piece.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  // Goes on after the whole separator, so "|||" gives an empty piece and then "|".
  for (size_t at; (at = s.find(kSeparator, from)) != std::string::npos; from = at + kSeparator.size())
    out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

constexpr std::array<utils::CodeWord<std::string_view>, 2> kLevels = {{
    {"Full", utils::JobLevelFull},
    {"Incremental", utils::JobLevelIncremental},
}};

// Byte-wise (Latin-1) so that a message holding bytes that are not UTF-8 is still taken whole.
RE2::Options LogPatternOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace

std::string getJobLevel(const std::string& name) {
  return utils::MapCode(std::span<const utils::CodeWord<std::string_view>>(kLevels), name, utils::JobLevelNotDefined,
                        fmt::format("Job level not defined: {}.", name));
}

utils::Result<std::string> parseAsserts(const std::string& assets) {
  std::vector<utils::JobSessionAsset> out;
  for (auto& piece : Split(assets)) out.push_back({std::move(piece)});
  return utils::AssetsJson(out);
}

utils::Result<std::string> parseLogs(const std::string& logs, int64_t status) {
  if (status == isSuccess) return std::string();
  // Compiled once. The message is matched lazily, across line breaks, up to the first date that
  // fits, and so keeps the ", " before it; the code runs to the end of its line. A piece without a
  // match is dropped.
  static const RE2 pattern(R"(message::([\s\S]*?)date::(\d+), errorCode::(.*))", LogPatternOptions());
  std::vector<utils::JobSessionLog> entries;
  for (const auto& piece : Split(logs)) {
    std::string message, date, code;
    if (RE2::PartialMatch(piece, pattern, &message, &date, &code))
      entries.push_back({std::move(date), std::move(code), std::move(message)});
  }
  return utils::LogsJson(entries);
}

utils::Result<std::string> sessionIdOf(std::string_view bytes) {
  auto id = utils::UUIDFromBytes(bytes);
  if (!id) return utils::Fail(utils::Error("failed to parse SessionId as UUID: " + id.error().text(), id.error()));
  return id;
}

std::vector<utils::JobSession> PrepareJobSessionProcessor::ProcessJobSessions(
    const std::vector<jobSessionItem>& items) const {
  std::vector<utils::JobSession> out;
  out.reserve(items.size());
  // Filled by position: the order here must follow the order of JobSession's fields.
  for (const auto& i : items)
    out.push_back({i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size, i.SessionId, i.Level, i.ExpirationAt,
                   i.Type, i.Assets, i.Logs});
  return out;
}

}  // namespace backupExecV24
