#pragma once
// The Data Protector importer: backup, copy, verification and replication sessions with their objects, the
// machines of virtual-environment sessions from the command bridge and warning messages; backup specifications
// and copy/verification operations as policies; restore sessions with the restored size. Sessions not ended at
// the end of a window are remembered in the local store and reported by a later run once they have ended.
#include <memory>
#include <string>
#include <vector>

#include "imports/dataProtector/dataProtectorV10/client.h"
#include "imports/executor.h"

namespace dataProtectorV10 {

class DataProtector : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewDataProtector();

// The same instant in UTC, RFC 3339 with "Z"; the parse error for a text that is not RFC 3339.
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

// The remembered sessions of one type ("BACKUP" or "RESTORE") that the product now reports ended, and the rows
// they came from.
struct EndedSessions {
  std::vector<Session> sessions;
  std::vector<int64_t> rows;
};
utils::Result<EndedSessions> RememberedSessionsEnded(Client& client, const std::string& connectionId,
                                                     const std::string& sessionType);

}  // namespace dataProtectorV10
