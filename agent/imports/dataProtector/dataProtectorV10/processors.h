#pragma once
// The three processors of a run and the pure conversions they are made of: job sessions (with the sessions not
// ended yet remembered in the local store), policies from backup specifications and object operations, and
// restores with the restored size read from their last message.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/dataProtector/dataProtectorV10/client.h"
#include "repositories/repositories.h"
#include "utils/records.h"

namespace dataProtectorV10 {

// Conversions.
std::string resolveLevel(const std::string& backupTypeName);
std::string resolveType(const std::string& typeName);
// Size sum, distinct clients in the order met (absent without objects) and the retention text of a session's
// objects; a first object protected PERMANENT gives now + 36500 days.
struct ObjectSummary {
  int64_t Size = 0;
  std::optional<std::vector<std::string>> Clients;
  std::string Retention;
};
utils::Result<ObjectSummary> SummarizeObjects(const std::vector<SessionObject>& objects, int64_t now);
// The machines named by "VM Name" lines of the command output, else the first object's client.
std::vector<std::string> VirtualMachineAssets(const std::vector<std::string>& output,
                                              const std::vector<SessionObject>& objects);
// "null" for no list, else the JSON array of {"name"} objects.
std::string AssetsText(const std::optional<std::vector<std::string>>& assets);
// The last 10 messages as log entries, cut at 2048 bytes; "[]" for none.
std::string LogsText(const std::vector<SessionMessage>& messages);
// Bytes restored, from "<digits><one blank>MB" in the third-last line of the last message; 0 when there is none
// or the number does not fit.
int64_t RestoredSize(const std::vector<SessionMessage>& messages);
// The policies of the backup specifications, then those of the copy and verification operations.
std::vector<utils::Policy> PoliciesFrom(const std::vector<Specification>& specifications,
                                        const std::vector<ObjectOperation>& operations);
// The assets of one specification object (none for a virtual-environment object without its data center).
std::vector<std::string> ObjectAssets(const Specification& specification, const SpecificationObject& object);
// Unix seconds of a product time.
utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text);

class JobSessionProcessorInterface {
 public:
  virtual ~JobSessionProcessorInterface() = default;
  virtual utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Session>& sessions) = 0;
};

class JobSessionProcessor : public JobSessionProcessorInterface {
 public:
  JobSessionProcessor(repositories::ToolSetting tool, std::shared_ptr<Client> client)
      : tool(std::move(tool)), client(std::move(client)) {}
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Session>& sessions) override;

 private:
  utils::Result<utils::JobSession> session(const Session& s);
  repositories::ToolSetting tool;
  std::shared_ptr<Client> client;
};

std::shared_ptr<JobSessionProcessorInterface> GetJobSessionProcessor(repositories::ToolSetting tool,
                                                                     std::shared_ptr<Client> client);

class PolicyProcessorInterface {
 public:
  virtual ~PolicyProcessorInterface() = default;
  virtual utils::Result<std::vector<utils::Policy>> Process(const std::vector<Specification>& specifications,
                                                            const std::vector<ObjectOperation>& operations) = 0;
};

class PolicyProcessor : public PolicyProcessorInterface {
 public:
  utils::Result<std::vector<utils::Policy>> Process(const std::vector<Specification>& specifications,
                                                    const std::vector<ObjectOperation>& operations) override {
    return PoliciesFrom(specifications, operations);
  }
};

class RestoreEvidenceProcessorInterface {
 public:
  virtual ~RestoreEvidenceProcessorInterface() = default;
  virtual utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<Session>& sessions) = 0;
};

class RestoreEvidenceProcessor : public RestoreEvidenceProcessorInterface {
 public:
  RestoreEvidenceProcessor(repositories::ToolSetting tool, std::shared_ptr<Client> client)
      : tool(std::move(tool)), client(std::move(client)) {}
  utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<Session>& sessions) override;

 private:
  repositories::ToolSetting tool;
  std::shared_ptr<Client> client;
};

std::shared_ptr<RestoreEvidenceProcessorInterface> GetRestoreEvidenceProcessor(repositories::ToolSetting tool,
                                                                               std::shared_ptr<Client> client);

}  // namespace dataProtectorV10
