// Policies from backup specifications and object operations, as tables of product replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dataProtector/dataProtectorV10/processors.h"

namespace dataProtectorV10 {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Feeds JSON replies through the same decoding types and PolicyProcessor, then compares the
// policies as plain pairs, order included. PairsOf reduces each policy to its name and asset, so a
// failed comparison prints readable text. Decoded supplies the items for both arguments of
// Process.
Pairs PairsOf(const std::vector<utils::Policy>& policies) {
  Pairs out;
  for (const auto& p : policies) out.emplace_back(p.PolicyName, p.AssetName);
  return out;
}

// Reports a reply that does not decode and goes on with an empty value, because the fatal ASSERT
// macros cannot be used in a function that returns a value.
template <typename T>
T Decoded(const std::string& text) {
  auto r = utils::json::Decode<T>(text);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : T{};
}

TEST(DataProtectorPolicies, FromSpecificationsAndOperations) {
  // The host case uses the raw string delimiter j because its JSON contains a closing parenthesis
  // followed by a quote, which would end a plain raw string. There vm01 appears under two GUIDs
  // and becomes one asset, since the GUID is cut before repeats are dropped. An operation typed
  // "Copy" gives no policy, and "DATALIST" without objects gives X with an empty asset.
  struct Case {
    const char* name;
    std::string specifications;  // the backup specification reply
    std::string operations;      // the object operation reply
    Pairs want;
  } cases[] = {
      {"datalist named by its name", R"({"items":[{"type":"Datalist","name":"daily_fs","objects":{"items":[
           {"client":"a"},{"client":"b"},{"client":"a"}]}}]})",
       R"({"items":[]})", {{"DAILY_FS", "a"}, {"DAILY_FS", "b"}}},
      {"other types named by type and name", R"({"items":[{"type":"Oracle8","name":"ora","objects":{"items":[
           {"client":"db1"}]}},{"type":"DATALIST","name":"x"}]})",
       R"({"items":[]})", {{"ORACLE8 ORA", "db1"}, {"X", ""}}},
      {"virtual hosts cut at the last slash and the GUID", R"j({"items":[{"type":"VEAgent","name":"vm_daily",
           "objects":{"items":[{"virtualDataCenter":{"virtualizationServer":"vc1","virtualHosts":{"host":[
             {"name":"/DC1/hosts/vm01 (GUID: 4211)"},{"name":" vm02 "},{"name":"/DC1/vm03/"},
             {"name":"/DC1/hosts/vm01 (GUID: 9999)"}]}}}]}}]})j",
       R"({"items":[]})", {{"VEAGENT VM_DAILY", "vm01"}, {"VEAGENT VM_DAILY", "vm02"}, {"VEAGENT VM_DAILY", ""}}},
      {"virtual object without hosts or data center", R"({"items":[{"type":"veagent","name":"v","objects":{"items":[
           {"client":"ignored","virtualDataCenter":{"virtualizationServer":"vc1","virtualHosts":{"host":[]}}},
           {"client":"no-data-center"},
           {"virtualDataCenter":{"virtualizationServer":"vc2"}}]}}]})",
       R"({"items":[]})", {{"VEAGENT V", "vc1"}, {"VEAGENT V", "vc2"}}},
      {"virtual object without data center only", R"({"items":[{"type":"VEAgent","name":"w","objects":{"items":[
           {"client":"c"}]}}]})",
       R"({"items":[]})", {{"VEAGENT W", ""}}},
      {"copy and verification operations", R"({"items":[]})",
       R"({"items":[{"name":"copy_w","type":"copy"},{"name":"ver_m","type":"verification"},
           {"name":"b","type":"backup"},{"name":"C2","type":"Copy"}]})",
       {{"COPY_W", ""}, {"VER_M", ""}}},
      {"specifications first, nothing merged", R"({"items":[{"type":"Datalist","name":"d","objects":{"items":[
           {"client":"a"}]}},{"type":"Datalist","name":"d","objects":{"items":[{"client":"a"}]}}]})",
       R"({"items":[{"name":"d","type":"copy"}]})", {{"D", "a"}, {"D", "a"}, {"D", ""}}},
  };
  for (const auto& c : cases) {
    auto specs = Decoded<backupSpecificationResponse>(c.specifications);
    auto ops = Decoded<objectOperationResponse>(c.operations);
    // Both lists are passed in every case, so an empty reply on one side also shows that the other
    // side works alone.
    auto got = PolicyProcessor().Process(specs.Items, ops.Items);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(PairsOf(*got), c.want) << c.name;
  }
}

}  // namespace
}  // namespace dataProtectorV10
