// Command-interface replies of the IBM Storage Protect importer through the row reader and the session records.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/processors.h"
#include "variables/variables.h"

using namespace IBMStorageProtectV8122;

namespace {

// Every lookup answers with the fuzzed reply's own rows.
class ReplyClient : public Client {
 public:
  // Takes the body by value and moves it into place, so the client owns its bytes and does not
  // depend on the fuzzer's input buffer.
  explicit ReplyClient(std::string body) : body_(std::move(body)) {}
  utils::Result<std::vector<JobSessionLog>> GetJobSessionLogs(int64_t, int64_t, const std::string&, const std::string&,
                                                              const std::string&, const std::string&) override {
    return ReadRows<JobSessionLog>(body_);
  }
  utils::Result<JobSessionRetention> GetJobSessionRetention(int64_t, int64_t, const std::string&,
                                                            const std::string&) override {
    auto rows = ReadRows<JobSessionRetention>(body_);
    // A failed read and a reply without rows both become a default record, so this lookup reports
    // no error of its own; the check also keeps front() off an empty vector.
    if (!rows || rows->empty()) return JobSessionRetention{};
    return rows->front();
  }
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string&, const std::string&) override {
    return ReadRows<jobSessionItem>(body_);
  }
  utils::Result<std::vector<policyItem>> GetPolicies() override { return ReadRows<policyItem>(body_); }
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string&, const std::string&) override {
    return ReadRows<restoreItem>(body_);
  }

 private:
  // Parsed afresh on each call and left unchanged, so every lookup sees the same bytes whatever
  // its arguments.
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The explicit size keeps NUL bytes inside the reply. Shared ownership lets the session
  // processor below hold the same client and get its lookups answered from this body.
  auto client = std::make_shared<ReplyClient>(std::string(reinterpret_cast<const char*>(data), size));
  if (auto rows = client->GetJobSessions("", "")) {
    // The queries must be built before ProcessJobSessions, which is handed the rows by move.
    for (const auto& r : *rows) {
      (void)LogsQuery(r.StartTime.Secs, r.EndTime.Secs, r.NodeName, r.ScheduleName, getSessionList(r), r.Type);
      (void)RetentionQuery(r.StartTime.Secs, r.EndTime.Secs, r.NodeName, r.Type);
    }
    (void)IBMStorageProtectJobSessionProcessor(client).ProcessJobSessions(std::move(*rows));
  }
  if (auto rows = client->GetPolicies()) (void)IBMStorageProtectPolicyProcessor().ProcessPolicies(*rows);
  if (auto rows = client->GetRestores("", "")) (void)IBMStorageProtectRestoreProcessor().ProcessRestores(*rows);
  // The log stack outlives the call and libFuzzer runs many inputs in one process, so entries
  // would otherwise pile up from one input to the next.
  variables::LogStack.clear();
  return 0;
}
