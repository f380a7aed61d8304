// Restore sessions as restore evidences, with the restored size from their last message.
#include <charconv>

#include "imports/dataProtector/dataProtectorV10/processors.h"
#include "utils/checked.h"

namespace dataProtectorV10 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// White space as a regular expression's \s has it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The digits of the first "<digits><one white-space character>MB" in line. A plain scan rather than a regular
// expression: the line comes from the product and may be of any length.
std::optional<std::string_view> FirstMegabytes(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (!IsDigit(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && IsDigit(line[end])) ++end;
    if (end + 2 < line.size() && IsSpace(line[end]) && line.substr(end + 1, 2) == "MB") return line.substr(i, end - i);
    i = end;
  }
  return std::nullopt;
}

}  // namespace

int64_t RestoredSize(const std::vector<SessionMessage>& messages) {
  if (messages.empty()) return 0;
  const auto& lines = messages.back().Strings;
  if (lines.size() < 3) return 0;
  auto digits = FirstMegabytes(lines[lines.size() - 3]);
  if (!digits) return 0;
  int64_t mb = 0;
  auto [ptr, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), mb);
  if (ec != std::errc() || ptr != digits->data() + digits->size()) return 0;
  auto bytes = utils::CheckedMul(mb, int64_t{1} << 20, "restored size");
  return bytes ? *bytes : 0;
}

std::shared_ptr<RestoreEvidenceProcessorInterface> GetRestoreEvidenceProcessor(repositories::ToolSetting tool,
                                                                               std::shared_ptr<Client> client) {
  return std::make_shared<RestoreEvidenceProcessor>(std::move(tool), std::move(client));
}

utils::Result<std::vector<utils::RestoreEvidence>> RestoreEvidenceProcessor::Process(
    const std::vector<Session>& sessions) {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& s : sessions) {
    if (!s.EndTime) {
      auto st = repositories::AddDataProtectorRunningSession({0, tool.ConnectionId, s.Id, s.Name, "RESTORE"});
      if (!st) return utils::Fail(utils::WrapErr(st.error()));
      continue;
    }
    auto start = convertApiDateToTimestamp(s.StartTime);
    if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), s.StartTime));
    auto end = convertApiDateToTimestamp(*s.EndTime);
    if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), *s.EndTime));
    // All levels; a failed read loses the size only.
    auto messages = client->GetSessionMessages(s.Name, std::nullopt);
    const int64_t size = messages ? RestoredSize(*messages) : 0;
    out.push_back({s.Id, *start, *end, s.StatusName, std::to_string(size)});
  }
  return out;
}

}  // namespace dataProtectorV10
