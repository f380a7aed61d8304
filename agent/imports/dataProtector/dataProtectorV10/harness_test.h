/*
 * Supplies the two things a processor works with, the local store and the product client, so that
 * it can be tested without the product. StoreTest creates the tables before each test and reads
 * the remembered sessions back. FakeClient looks its answers up by session name in maps the test
 * fills, and flags make its message, object and command reads fail. The builders at the end give
 * complete default values, so a test states just the fields it is about.
 */
#pragma once
// Shared set-up of the processor tests: a local store of the test's own and a client that answers from memory
// and records what it was asked.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imports/dataProtector/dataProtectorV10/client.h"
#include "repositories/repositories.h"
#include "support/imports/kit.h"

namespace dataProtectorV10::testkit {

class StoreTest : public testsupport::ImporterTest {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs on a store
  // without its tables.
  void SetUp() override {
    ImporterTest::SetUp();
    auto db = repositories::DBConnection();
    ASSERT_TRUE(db);
    for (const auto& s : repositories::SchemaStatements()) ASSERT_TRUE(db->Exec(s));
  }
  std::vector<repositories::DataProtectorRunningSession> Rows(const std::string& type,
                                                              const std::string& connection = "connection-1") {
    auto rows = repositories::GetDataProtectorRunningSessions(connection, type);
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? *rows : std::vector<repositories::DataProtectorRunningSession>{};
  }
  // The connection id has to equal the default in Rows, or rows stored for this tool would not be
  // found there.
  repositories::ToolSetting tool = [] {
    repositories::ToolSetting t;
    t.ConnectionId = "connection-1";
    return t;
  }();
};

struct MessageCall {
  std::string name;
  // Has no value when the caller asked for messages without naming a level.
  std::optional<std::string> level;
};

class FakeClient : public Client {
 public:
  utils::Status CleanWorkspace() override { return utils::Ok(); }
  utils::Result<std::pair<std::vector<Specification>, std::vector<ObjectOperation>>> GetPolicies() override {
    return std::pair<std::vector<Specification>, std::vector<ObjectOperation>>{};
  }
  utils::Result<std::vector<Session>> GetRestoreSessions(const std::string&, const std::string&) override {
    return std::vector<Session>{};
  }
  utils::Result<Session> GetSession(const std::string& name) override {
    auto it = sessions.find(name);
    // An unknown name gives an empty session, not an error. It has no end time, so
    // RememberedSessionsEnded leaves its row in place.
    return it == sessions.end() ? Session{} : it->second;
  }
  utils::Result<std::vector<SessionMessage>> GetSessionMessages(const std::string& name,
                                                                const std::optional<std::string>& level) override {
    // Recorded before the flag is looked at, so a test can also count a call that was refused.
    messageCalls.push_back({name, level});
    if (failMessages) return utils::Failf("messages refused");
    // A name the test did not fill in gets an empty list, which the map inserts on first access.
    return messages[name];
  }
  utils::Result<std::vector<SessionObject>> GetSessionObjects(const std::string& name) override {
    if (failObjects) return utils::Failf("objects refused");
    return objects[name];
  }
  utils::Result<std::vector<std::string>> GetSessionObjectsFromCommand(const std::string& name) override {
    commandCalls.push_back(name);
    if (failCommand) return utils::Failf("command refused");
    return output[name];
  }
  utils::Result<std::vector<Session>> GetSessions(const std::string&, const std::string&) override {
    return std::vector<Session>{};
  }

  std::map<std::string, Session> sessions;
  std::map<std::string, std::vector<SessionObject>> objects;
  std::map<std::string, std::vector<SessionMessage>> messages;
  std::map<std::string, std::vector<std::string>> output;
  bool failMessages = false, failObjects = false, failCommand = false;
  std::vector<MessageCall> messageCalls;
  std::vector<std::string> commandCalls;
};

// An ended session of 30 minutes. With the defaults, processing it runs no command, as the
// specification does not start with "VEAgent ", and reads no messages, as the status is COMPLETED.
inline Session Ended(std::string name, std::string spec = "Datalist daily", std::string statusName = "COMPLETED") {
  Session s;
  s.Name = name;
  s.Id = "id-" + name;
  s.BackupSpecification = std::move(spec);
  s.TypeName = "BACKUP";
  s.StatusName = std::move(statusName);
  s.BackupTypeName = "Full";
  s.StartTime = "2024-05-01T01:00:00Z";  // 1714525200
  s.EndTime = "2024-05-01T01:30:00Z";    // 1714527000
  return s;
}

// With the empty type name the protection is not permanent, so the given time becomes the
// retention.
inline SessionObject Object(std::string client, int64_t size, std::string typeName = "",
                            std::string time = "2024-06-01T00:00:00Z") {
  return {std::move(client), size, {1, std::move(typeName), std::move(time)}};
}

inline SessionMessage Message(std::vector<std::string> lines, std::string time = "2024-05-01T01:10:00Z",
                              std::string level = "warning") {
  return {std::move(lines), std::move(level), std::move(time)};
}

}  // namespace dataProtectorV10::testkit
