#pragma once
// Policies: one pair of job name and asset name per protected object of the top-level jobs, with copy jobs
// that name other jobs expanded to those jobs' assets.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "utils/records.h"

namespace veaamV12 {

struct policyItem {
  std::string PolicyName;
  std::string AssetName;
  bool operator==(const policyItem&) const = default;
};

// One collected job: its type code, name and asset names (in the order added, no duplicates, no empty names;
// worker target files as they come).
struct policyMap {
  uint32_t PolicyType = 0;
  std::string PolicyName;
  std::vector<std::string> AssetName;
  bool operator==(const policyMap&) const = default;
};

// Job predicates on type codes.
bool isTape(uint32_t jobType);      // VmTapeBackup or FileTapeBackup
bool isTapeBackup(uint32_t jobType);
bool isFileTape(uint32_t jobType);
bool isNasBackup(uint32_t jobType);
bool isCopy(uint32_t jobType);      // its job-type word is "copy" (may warn once for an unmapped type)
bool isShareType(uint32_t objType);
bool isLocalhost(const std::string& name);
// Copy policies whose sessions are those of their worker jobs.
bool isWorker(uint32_t policyType);

// The host part of a share path: \ becomes /, "//" and ":" go, then everything from the first "/".
std::string shareObjectTransformer(const std::string& objectName);
// A share object of a copy, NAS or tape job becomes its host part; "This server" and "localhost" become mainHost.
std::string resolveAssetName(uint32_t jobType, uint32_t objType, const std::string& assetName,
                             const std::string& hostName, const std::string& mainHost);

// Adds a candidate asset of a job to the collected jobs (the job's entry is made on its first candidate).
void addPolicyAsset(std::map<std::string, policyMap>& policies, const std::string& jobId, uint32_t jobType,
                    const std::string& policyName, const std::string& candidate);

// The pairs of the collected jobs: an asset named like a collected job stands for that job's assets; a job
// without assets gives one pair with an empty asset; duplicate pairs are dropped.
std::vector<policyItem> getAssetsInsidePoliciesAndFormatPolicies(const std::map<std::string, policyMap>& policies);
std::vector<policyItem> removeDuplicatesFromPolicy(const std::vector<policyItem>& items);

class PolicyProcessor {
 public:
  virtual ~PolicyProcessor() = default;
  virtual std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& items) = 0;
};

class PreparePolicy : public PolicyProcessor {
 public:
  std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& items) override;
};

}  // namespace veaamV12
