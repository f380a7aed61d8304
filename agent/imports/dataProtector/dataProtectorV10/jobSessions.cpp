// Backup, copy, verification and replication sessions as job sessions; sessions not ended yet are remembered.
#include <algorithm>
#include <string_view>

#include "imports/dataProtector/dataProtectorV10/processors.h"
#include "utils/checked.h"
#include "utils/codes.h"
#include "utils/convert.h"
#include "utils/logcut.h"
#include "utils/times.h"

namespace dataProtectorV10 {

namespace {

// Tried in order on the lower-cased backup type: the first text it holds wins.
constexpr utils::CodeWord<std::string_view> kLevels[] = {
    {"full", utils::JobLevelFull},           {"copy", utils::JobLevelFull},
    {"incr", utils::JobLevelIncremental},    {"delta", utils::JobLevelIncremental},
    {"diff", utils::JobLevelDifferential},   {"trans", utils::JobLevelTransactional}};

// Types without an entry here, BACKUP among them, are reported as backups by resolveType.
constexpr utils::CodeWord<std::string_view> kTypes[] = {{"COPY", utils::JobTypeCopy},
                                                        {"REPLICATION", utils::JobTypeReplication},
                                                        {"VERIFICATION", utils::JobTypeVerify}};

// 100 times 365 days, added to the time of the run as the expiry of permanently protected objects.
constexpr int64_t kPermanentDays = 36500;

}  // namespace

// Gives unix seconds: 2024-05-01T01:00:00Z becomes 1714525200. Callers treat a failure
// differently: session() gives up the record, while LogsText writes "0" and keeps the message.
utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text) {
  auto t = utils::ParseRFC3339(text);
  if (!t) return utils::Fail(t.error());
  return t->unix;
}

// "Incr" is lowered to "incr" and gives incremental. A text holding both "full" and "incr" counts
// as full, because that row is tried first.
std::string resolveLevel(const std::string& backupTypeName) {
  const std::string lower = utils::ToLowerASCII(backupTypeName);
  for (const auto& row : kLevels)
    if (lower.find(row.code) != std::string::npos) return std::string(row.word);
  return utils::JobLevelNotDefined;
}

std::string resolveType(const std::string& typeName) {
  if (auto w = utils::FindCode<std::string_view>(kTypes, typeName)) return std::string(*w);
  return utils::JobTypeBackup;
}

// Adds up the sizes of all objects but lists each client once, in the order first seen: fs1 with
// 100, fs2 with 50 and fs1 with 30 give size 180 and clients fs1, fs2.
utils::Result<ObjectSummary> SummarizeObjects(const std::vector<SessionObject>& objects, int64_t now) {
  ObjectSummary out;
  if (objects.empty()) return out;
  // From here on the list exists. Without objects it stays unset, which AssetsText writes as null.
  out.Clients.emplace();
  for (const auto& o : objects) {
    // A sum that does not fit is returned as an error, so no wrapped size is reported.
    auto sum = utils::CheckedAdd(out.Size, o.Size, "session size");
    if (!sum) return utils::Fail(sum.error());
    out.Size = *sum;
    if (std::find(out.Clients->begin(), out.Clients->end(), o.Client) == out.Clients->end())
      out.Clients->push_back(o.Client);
  }
  // The first object's protection stands for the whole session; that of the others is not looked
  // at.
  const auto& first = objects.front().DataProtection_;
  if (first.ProtectionTypeName == "PERMANENT") {
    // 36500 * 86400 is 3153600000 seconds, more than 32 bits hold, hence the checked 64-bit sum.
    auto until = utils::CheckedAddScaled(now, kPermanentDays, 86400, "permanent retention");
    if (!until) return utils::Fail(until.error());
    out.Retention = utils::FormatRFC3339({*until, utils::Zone::UTC()});
  } else {
    // May be empty; session() then falls back to the start time.
    out.Retention = first.ProtectionTime;
  }
  return out;
}

std::vector<std::string> VirtualMachineAssets(const std::vector<std::string>& output,
                                              const std::vector<SessionObject>& objects) {
  std::vector<std::string> assets;
  for (const auto& line : output) {
    if (line.find("VM Name") == std::string::npos) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Takes what follows the first colon, so "VM Name : vm01" gives "vm01" and a later colon stays
    // part of the name.
    assets.push_back(utils::TrimSpace(std::string_view(line).substr(colon + 1)));
  }
  // When the output names no machine, the first object's client stands in. Without objects either,
  // the list is empty but set, so it is not written as null.
  if (assets.empty() && !objects.empty()) assets.push_back(objects.front().Client);
  return assets;
}

std::string AssetsText(const std::optional<std::vector<std::string>>& assets) {
  if (!assets) return "null";
  std::vector<utils::JobSessionAsset> list;
  for (const auto& a : *assets) list.push_back({a});
  return utils::AssetsJson(list);
}

std::string LogsText(const std::vector<SessionMessage>& messages) {
  std::vector<utils::JobSessionLog> logs;
  // The entries kept are the last ones of the list when there are more than MAX_LOGS.
  for (const auto& m : utils::KeepEntries(messages, utils::MAX_LOGS, /*last=*/true)) {
    auto at = convertApiDateToTimestamp(m.Time);
    std::string text;
    for (size_t i = 0; i < m.Strings.size(); ++i) text += (i ? "\n" : "") + m.Strings[i];
    // The cut comes after the lines are joined, so the limit applies to the message as a whole and
    // not to each line.
    logs.push_back({at ? std::to_string(*at) : "0", m.Level, utils::CutLogText(text, utils::DefaultCut)});
  }
  return utils::LogsJson(logs);
}

std::shared_ptr<JobSessionProcessorInterface> GetJobSessionProcessor(repositories::ToolSetting tool,
                                                                     std::shared_ptr<Client> client) {
  return std::make_shared<JobSessionProcessor>(std::move(tool), std::move(client));
}

// The first error discards the records built so far, but rows already added for running sessions
// stay in the store.
utils::Result<std::vector<utils::JobSession>> JobSessionProcessor::Process(const std::vector<Session>& sessions) {
  std::vector<utils::JobSession> out;
  for (const auto& s : sessions) {
    if (!s.EndTime) {
      // Every kind is remembered as a backup: the next run asks for them with the job sessions.
      auto st = repositories::AddDataProtectorRunningSession({0, tool.ConnectionId, s.Id, s.Name, "BACKUP"});
      if (!st) return utils::Fail(utils::WrapErr(st.error()));
      continue;
    }
    auto record = session(s);
    if (!record) return utils::Fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// The session must have an end time, since it is dereferenced without a test; Process sorts out
// the others first.
utils::Result<utils::JobSession> JobSessionProcessor::session(const Session& s) {
  auto start = convertApiDateToTimestamp(s.StartTime);
  if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), s.StartTime));
  auto end = convertApiDateToTimestamp(*s.EndTime);
  if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), *s.EndTime));

  auto objects = client->GetSessionObjects(s.Name);
  if (!objects) return utils::Fail(objects.error());
  auto summary = SummarizeObjects(*objects, utils::Now());
  if (!summary) return utils::Fail(utils::WrapErrWithDebug(summary.error(), s.Name));

  std::optional<std::vector<std::string>> assets = summary->Clients;
  // The trailing space makes this match the whole first word. For these sessions the machines
  // replace the clients, while size and retention still come from the objects.
  if (s.BackupSpecification.starts_with("VEAgent ")) {
    auto output = client->GetSessionObjectsFromCommand(s.Name);
    if (!output) return utils::Fail(output.error());
    assets = VirtualMachineAssets(*output, *objects);
  }

  // A session without objects, or whose first object has no protection time, expires at its own
  // start.
  std::string retention = summary->Retention.empty() ? s.StartTime : summary->Retention;

  std::string logs = "[]";
  if (s.StatusName != "COMPLETED") {
    // A failed read loses the messages only.
    auto messages = client->GetSessionMessages(s.Name, std::string(logMessageLevel));
    logs = LogsText(messages ? *messages : std::vector<SessionMessage>{});
  }

  auto expiry = convertApiDateToTimestamp(retention);
  if (!expiry) return utils::Fail(utils::WrapErrWithDebug(expiry.error(), retention));

  utils::JobSession r;
  // Upper-cased as the policy names are, so "VEAgent vm_daily" and its policy both read "VEAGENT
  // VM_DAILY".
  r.PolicyName = utils::ToUpperASCII(s.BackupSpecification);
  r.Status = s.StatusName;
  r.StartTime = *start;
  r.EndTime = *end;
  r.Size = std::to_string(summary->Size);
  // The name, not the Id, is also what the product is asked with for objects and messages.
  r.SessionId = s.Name;
  r.Level = resolveLevel(s.BackupTypeName);
  r.ExpirationAt = *expiry;
  r.Type = resolveType(s.TypeName);
  r.Assets = AssetsText(assets);
  r.Logs = std::move(logs);
  return r;
}

}  // namespace dataProtectorV10
