// Session lists, session objects, messages, command-bridge replies, backup specifications and object operations
// of the Data Protector importer, through its reply decoders and then its three processors, which ask a client
// answering with what was decoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/dataProtector/dataProtectorV10/processors.h"
#include "utils/json.h"
#include "variables/variables.h"

using namespace dataProtectorV10;

namespace {

template <typename T>
T DecodedOr(const std::string& body) {
  auto r = utils::json::Decode<T>(body);
  return r ? std::move(*r) : T{};
}

// Every call answers from the one input, decoded as the reply of that call would be.
class FuzzClient : public Client {
 public:
  explicit FuzzClient(const std::string& body)
      : session(utils::json::Decode<Session>(body)),
        objects(DecodedOr<sessionObjectsResponse>(body)),
        messages(DecodedOr<sessionMessagesResponse>(body)),
        command(DecodedOr<cliBridgeCommandResponse>(body)),
        output(DecodedOr<cliBridgeCommandOutputRunResponse>(body)) {}

  utils::Status CleanWorkspace() override { return utils::Ok(); }
  utils::Result<std::pair<std::vector<Specification>, std::vector<ObjectOperation>>> GetPolicies() override {
    return utils::Failf("not asked");
  }
  utils::Result<std::vector<Session>> GetRestoreSessions(const std::string&, const std::string&) override {
    return utils::Failf("not asked");
  }
  utils::Result<std::vector<Session>> GetSessions(const std::string&, const std::string&) override {
    return utils::Failf("not asked");
  }
  utils::Result<Session> GetSession(const std::string&) override {
    if (!session) return utils::Fail(session.error());
    return *session;
  }
  utils::Result<std::vector<SessionMessage>> GetSessionMessages(const std::string&,
                                                                const std::optional<std::string>&) override {
    return messages.Messages;
  }
  utils::Result<std::vector<SessionObject>> GetSessionObjects(const std::string&) override { return objects.Objects; }
  utils::Result<std::vector<std::string>> GetSessionObjectsFromCommand(const std::string&) override {
    // A complete command carries its output; otherwise the output read later does.
    return command.Result.Status == "complete" ? command.Result.CliOutput : output.Output.Output;
  }

  utils::Result<Session> session;
  sessionObjectsResponse objects;
  sessionMessagesResponse messages;
  cliBridgeCommandResponse command;
  cliBridgeCommandOutputRunResponse output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto client = std::make_shared<FuzzClient>(body);
  repositories::ToolSetting tool;
  tool.ConnectionId = "connection-1";

  auto specs = utils::json::Decode<backupSpecificationResponse>(body);
  auto ops = utils::json::Decode<objectOperationResponse>(body);
  if (specs || ops)
    (void)PolicyProcessor().Process(specs ? specs->Items : std::vector<Specification>{},
                                    ops ? ops->Items : std::vector<ObjectOperation>{});

  if (auto list = utils::json::Decode<sessionsResponse>(body)) {
    // Sessions not ended yet only go to the local store, which this target leaves out.
    std::vector<Session> ended;
    for (const auto& s : list->Sessions) {
      (void)EscapedName(s.Name);
      if (s.EndTime) ended.push_back(s);
    }
    if (client->session && client->session->EndTime) ended.push_back(*client->session);
    (void)GetJobSessionProcessor(tool, client)->Process(ended);
    (void)GetRestoreEvidenceProcessor(tool, client)->Process(ended);
  }
  (void)utils::json::Decode<tokenResponse>(body);
  (void)convertApiDateToTimestamp(body);
  variables::LogStack.clear();
  return 0;
}
