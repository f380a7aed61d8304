/*
 * Checks how share paths and asset names are reduced to host names, and how collected jobs become
 * policy pairs. Tables of inputs and wanted results drive the first three tests; the last one
 * feeds candidates through addPolicyAsset and looks at the entry they build up. The asset name
 * test runs on the ImporterTest fixture because it also reads the recorded warnings, while the
 * others work on plain values.
 */
#include "imports/veeam/veaamV12/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/kit.h"

namespace veaamV12 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(VeeamShareObjects, HostPartOfSharePaths) {
  // For "nfs01:/export/data" the colon goes first, leaving "nfs01/export/data", and the cut at the
  // first slash leaves "nfs01". "/only/path" begins with a single slash, so nothing is left of it.
  const std::pair<std::string, std::string> cases[] = {
      {"//fs01/share/dir", "fs01"}, {"\\\\fs01\\share\\dir", "fs01"}, {"nfs01:/export/data", "nfs01"},
      {"C:/Data", "C"},             {"C:\\Data", "C"},                {"fs01", "fs01"},
      {"", ""},                     {"/only/path", ""},               {"host::x", "hostx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shareObjectTransformer(in), out) << in;
}

class VeeamAssetNames : public testsupport::ImporterTest {};

TEST_F(VeeamAssetNames, ShareObjectsOfCopyNasAndTapeJobsAndTheLocalServer) {
  struct Case {
    uint32_t jobType, objType;
    std::string asset, host, want;
  };
  // The spelling of the local server matters: "This server" becomes the main host, "This Server"
  // stays as it is. The host "h" in those rows must not show up in the result, because their
  // object type is not a share.
  const Case cases[] = {
      {65, 2, "//fs01/share", "", "fs01"},           // copy job, share object, no host: from the asset
      {65, 3, "//fs01/share", "nas02", "nas02"},     // the host name wins
      {13000, 5, "nfs01:/export", "", "nfs01"},      // NAS backup
      {24, 8, "C:\\Data", "", "C"},                  // file-to-tape
      {0, 2, "//fs01/share", "", "//fs01/share"},    // a backup job keeps the path
      {65, 1, "//fs01/share", "", "//fs01/share"},   // not a share object
      {0, 1, "This server", "h", "main.example"},
      {0, 1, "localhost", "h", "main.example"},
      {0, 1, "This Server", "h", "This Server"},
      {99999, 2, "//fs/x", "", "//fs/x"},            // an unmapped type is no copy job, and warns once
      {99999, 3, "//fs/y", "", "//fs/y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveAssetName(c.jobType, c.objType, c.asset, c.host, "main.example"), c.want) << c.asset;
  // Type 99999 passes through two cases, yet exactly one warning is wanted, so a warning per call
  // would fail here.
  EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: 99999"));
}

TEST(VeeamPolicyPairs, CollectedJobsBecomePairs) {
  using M = std::map<std::string, policyMap>;
  struct Case {
    std::string name;
    M policies;
    std::vector<policyItem> want;
  };
  const Case cases[] = {
      {"two objects, and a job without assets", M{{"1", {0, "Daily", {"vm1", "vm2"}}}, {"2", {0, "Empty", {}}}},
       {{"Daily", "vm1"}, {"Daily", "vm2"}, {"Empty", ""}}},
      {"a copy job naming another job takes that job's assets and no pair of the name",
       M{{"1", {0, "Daily", {"vm1", "vm2"}}}, {"2", {65, "Copy", {"Daily", "other"}}}},
       {{"Daily", "vm1"}, {"Daily", "vm2"}, {"Copy", "vm1"}, {"Copy", "vm2"}, {"Copy", "other"}}},
      {"a named job without assets: the copy job has no pair for it and is missing",
       M{{"1", {0, "Daily", {}}}, {"2", {65, "Copy", {"Daily"}}}}, {{"Daily", ""}}},
      {"duplicate pairs count once", M{{"1", {0, "Same", {"vm1"}}}, {"2", {0, "Same", {"vm1"}}}}, {{"Same", "vm1"}}},
      {"worker target files as they come", M{{"1", {65, "Copy", {"f1", "f2"}}}}, {{"Copy", "f1"}, {"Copy", "f2"}}},
  };
  // The order of the pairs is free but their number is not: a pair returned twice fails the match.
  for (const auto& c : cases)
    EXPECT_THAT(getAssetsInsidePoliciesAndFormatPolicies(c.policies), UnorderedElementsAreArray(c.want)) << c.name;
}

TEST(VeeamPolicyPairs, AssetsAreAddedOnceAndEmptyCandidatesOnlyMakeTheEntry) {
  std::map<std::string, policyMap> m;
  // The empty candidate comes first so that it has to create the entry. That is how a job without
  // objects still reaches the pairs, with an empty asset.
  addPolicyAsset(m, "1", 0, "Daily", "");
  addPolicyAsset(m, "1", 0, "Daily", "vm1");
  addPolicyAsset(m, "1", 0, "Daily", "vm1");
  addPolicyAsset(m, "1", 0, "Daily", "vm2");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["1"], (policyMap{0, "Daily", {"vm1", "vm2"}}));
  EXPECT_THAT(PreparePolicy().ProcessPolicies({{"P", "A"}, {"P", ""}}),
              ElementsAre(utils::Policy{"P", "A"}, utils::Policy{"P", ""}));
  EXPECT_THAT(PreparePolicy().ProcessPolicies({}), IsEmpty());
}

}  // namespace
}  // namespace veaamV12
