/*
 * Reads plans with their selections, finished backup jobs and restore jobs from AWS Backup and
 * hands them on as items. CreateSession has to come first, as the three readers fail without
 * AwsSession; GetPolicies comes before GetJobSessions, which looks up a job's plan in the
 * LocalPolicies it leaves behind. That state belongs to the module and not to one client, so
 * clients share it. The first failing call to AWS Backup ends a reader, and what it had gathered
 * is not returned.
 */
#include "imports/awsBackup/awsBackupV1/client.h"

#include <fmt/format.h>

#include "imports/awsBackup/awsBackupV1/api/names.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace awsBackupV1 {

std::optional<Config> AwsConfig;
std::shared_ptr<api::AwsClient> AwsSession;
std::vector<api::BackupPlanEntry> LocalPolicies;

std::unique_ptr<Client> GetClient(Config config) { return std::make_unique<AwsBackupClient>(std::move(config)); }

namespace {

// The region becomes part of every host name: anything but a region's letters, digits and dashes could send
// the signed requests elsewhere.
bool ValidRegion(const std::string& r) {
  if (r.empty() || r.size() > 64) return false;
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

using Lookup = std::string (*)(const std::string&, const api::AwsClient&);

struct ServiceLookup {
  const char* service;
  Lookup lookup;  // nullptr: the lookup key is the name
};

constexpr ServiceLookup kLookups[] = {
    {"s3", nullptr},
    {"ec2", api::getEC2ResourceName},
    {"ebs", api::getEBSResourceName},
    {"efs", api::getEFSResourceName},
    {"rds", api::getRDSResourceName},
    {"docdb", api::getDocDBResourceName},
    {"neptune", api::getNeptuneResourceName},
    {"kafka", api::getMSKResourceName},
    {"lambda", api::getLambdaResourceName},
    {"dynamodb", api::getDynamoDBResourceName},
    {"redshift", api::getRedshiftResourceName},
    {"elasticache", api::getElastiCacheResourceName},
    {"elasticloadbalancing", api::getELBResourceName},
};

}  // namespace

utils::Status AwsBackupClient::CreateSession() {
  if (!ValidRegion(config.Region))
    return utils::Fail(utils::Error(fmt::format("error: invalid region \"{}\"", config.Region)));
  // Set only after the region has passed; getResourceName later builds its service clients from
  // this copy.
  AwsConfig = config;
  AwsSession = std::make_shared<api::AwsClient>(config);
  return utils::Ok();
}

// Finds the service in kLookups, asks its lookup for a display name and returns, say,
// "instance/i-1 (web)". Only an ARN that does not parse is an error here; an unknown service or an
// empty name falls back to the bare id, so GetPolicies can go on.
utils::Result<std::string> getResourceName(const std::string& arn) {
  auto parsed = ParseArn(arn);
  if (!parsed) return utils::Fail(utils::WrapErr(utils::Error(fmt::format("error ARN: {}", parsed.error().text()))));
  // Key and id can differ: for instance/i-1 the lookup asks for i-1, while the id shown keeps the
  // prefix.
  const std::string key = LookupKey(parsed->Resource);
  const std::string id = convertArnToResourceId(arn);
  const ServiceLookup* found = nullptr;
  for (const auto& l : kLookups)
    if (parsed->Service == l.service) found = &l;
  if (!found) {
    utils::AddLog(fmt::format("Service not defined: {}.\n ARN: {}", parsed->Service, arn), "warning");
    return id;
  }
  std::string name;
  // No call is made here, so the bucket b becomes "b (b)".
  if (!found->lookup) {
    name = key;
  } else {
    // Each lookup builds its own client from the run's configuration.
    api::AwsClient service(AwsConfig.value_or(Config{}));
    name = found->lookup(key, service);
  }
  if (name.empty()) return id;
  return fmt::format("{} ({})", id, name);
}

utils::Result<std::vector<policyItem>> AwsBackupClient::GetPolicies() {
  // Cleared before anything can fail, so plans of an earlier run are not matched to this run's
  // jobs.
  LocalPolicies.clear();
  if (!AwsSession) return utils::Fail(utils::WrapErr(utils::Error("no AWS session")));
  auto plans = api::ListBackupPlans(*AwsSession);
  if (!plans) return utils::Fail(utils::WrapErr(plans.error()));
  // Keeps the whole listing, also the plans skipped below, for PlanOfJob to search.
  LocalPolicies = *plans;

  std::vector<policyItem> out;
  for (const auto& plan : LocalPolicies) {
    // A plan without a name gives no pairs, and a plan without an id cannot be asked for its selections.
    if (!plan.BackupPlanName || plan.BackupPlanId.empty()) continue;
    const std::string& planName = *plan.BackupPlanName;
    auto selections = api::ListBackupSelections(*AwsSession, plan.BackupPlanId);
    if (!selections) return utils::Fail(utils::WrapErr(selections.error()));
    if (selections->empty()) {
      out.push_back({planName, ""});  // processPlanWithNoSelections
      continue;
    }
    for (const auto& sel : *selections) {
      if (sel.SelectionId.empty()) continue;  // cannot be read
      auto selection = api::GetBackupSelection(*AwsSession, plan.BackupPlanId, sel.SelectionId);
      if (!selection) return utils::Fail(utils::WrapErr(selection.error()));
      // A selection that names no resources still yields a pair, so its plan does not vanish from
      // the result.
      if (selection->Resources.empty()) {
        out.push_back({planName, ""});
        continue;
      }
      for (const auto& arn : selection->Resources) {
        auto name = getResourceName(arn);
        if (!name) return utils::Fail(utils::WrapErr(name.error()));
        out.push_back({planName, *name});
      }
    }
  }
  return out;
}

utils::Result<std::vector<jobSessionItem>> AwsBackupClient::GetJobSessions(int64_t start, int64_t end) {
  if (!AwsSession) return utils::Fail(utils::WrapErr(utils::Error("no AWS session")));
  auto jobs = api::ListBackupJobs(*AwsSession, start, end);
  if (!jobs) return utils::Fail(utils::WrapErr(jobs.error()));

  // A plan read once serves every later job of the same plan in this run.
  std::map<std::string, api::BackupPlan> plans;
  std::vector<jobSessionItem> out;
  for (const auto& job : *jobs) {
    // Filtered first, so a job that is not final costs no plan read.
    if (!isFinalJobState(job.State)) continue;
    // Stays null when no listed plan matches the job, and the conversion is then called without
    // one.
    const api::BackupPlan* plan = nullptr;
    if (const auto* entry = PlanOfJob(job, LocalPolicies)) {
      auto it = plans.find(entry->BackupPlanId);
      if (it == plans.end()) {
        auto got = api::GetBackupPlan(*AwsSession, entry->BackupPlanId);
        if (!got) return utils::Fail(utils::WrapErr(got.error()));
        it = plans.emplace(entry->BackupPlanId, std::move(*got)).first;
      }
      // The address stays good while later plans are added, since a map does not move its
      // elements.
      plan = &it->second;
    }
    auto item = convertToJobSessionItem(job, LocalPolicies, plan, DefaultExpiration(utils::Now(), utils::Zone::Local()));
    if (!item) return utils::Fail(utils::WrapErr(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

utils::Result<std::vector<restoreItem>> AwsBackupClient::GetRestores(int64_t start, int64_t end) {
  if (!AwsSession) return utils::Fail(utils::WrapErr(utils::Error("no AWS session")));
  auto jobs = api::ListRestoreJobs(*AwsSession, start, end);
  if (!jobs) return utils::Fail(utils::WrapErr(jobs.error()));
  std::vector<restoreItem> out;
  // Restores in progress are left out; unlike the backup jobs above, which must be final, these
  // must merely not be in progress.
  for (const auto& job : *jobs)
    if (!isJobInProgress(job.Status)) out.push_back(convertToRestoreItem(job));
  return out;
}

}  // namespace awsBackupV1
