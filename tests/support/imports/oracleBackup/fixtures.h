/*
 * Mount gives a Product a connected set of canned answers. The listings hand out ids, and later
 * routes answer for those ids: policy assignments by asset, volumes and database systems by path,
 * protected databases by policy. Most routes are bound to one compartment through their query;
 * compartments not named for a listing are left to the empty defaults from Product's constructor.
 * An id changed in one place therefore has to change in every route that refers to it.
 */
#pragma once
// One tenancy as a run finds it: three sub-compartments, block-storage policies (one predefined) with volumes,
// a boot volume and a volume group, a protection policy listed in three compartments, and backups of all five
// families around the window 2024-05-01T00:00:00Z .. 2024-05-02T00:00:00Z, with the faults a run must survive.
#include <string>
#include <vector>

#include "support/imports/oracleBackup/product.h"

namespace testsupport::oci {

// Both bounds carry a +02:00 offset while the backup rows below are in UTC, so times must be
// compared as instants and not as text. vb-1 at 01:00Z is inside the window, although "01:00"
// sorts before the "02:00" written here.
inline constexpr const char* WindowStart = "2024-05-01T02:00:00+02:00";  // 2024-05-01T00:00:00Z
inline constexpr const char* WindowEnd = "2024-05-02T02:00:00+02:00";

// The page size is part of the query the routes are registered under, so it has to match what the
// importer sends. The Recovery routes below spell out their own query without a limit.
inline std::string InCompartment(const std::string& id) { return "compartmentId=" + id + "&limit=500"; }
inline const std::vector<std::string>& SubCompartments() {
  // The order carries meaning for Mount: the first compartment holds the boot volume and the
  // volume group, the second refuses its volume groups, and the third refuses its volume group
  // backups.
  static const std::vector<std::string> ids{"ocid1.compartment.oc1..c1", "ocid1.compartment.oc1..c2",
                                            "ocid1.compartment.oc1..c3"};
  return ids;
}

// Adds to the routes made by Product's constructor and does not start the server, so the caller
// still has to call Start.
inline void Mount(Product& p) {
  const auto& c = SubCompartments();
  const std::string t = Tenancy;
  p.Route(Identity, "/compartments",
          Array({R"({"id":")" + c[0] + R"(","lifecycleState":"ACTIVE"})",
                 R"({"id":")" + c[1] + R"(","lifecycleState":"ACTIVE"})",
                 R"({"id":")" + c[2] + R"(","lifecycleState":"ACTIVE"})"}));

  // Block-storage policies: the predefined list (no query), then each compartment's.
  p.Route(Core, "/volumeBackupPolicies", Array({R"({"id":"ocid1.policy.gold","displayName":"gold"})"}));
  // Same path as the predefined list; only the query tells the two apart.
  p.Route(Core, "/volumeBackupPolicies", Array({R"({"id":"ocid1.policy.daily","displayName":"Daily"})"}),
          InCompartment(t));
  // The constructor's empty default sits under this path without a query, the key that gold was
  // just routed to, so each sub-compartment needs an empty list of its own.
  for (const auto& id : c) p.Route(Core, "/volumeBackupPolicies", "[]", InCompartment(id));
  p.Route(Core, "/volumes",
          Array({R"({"id":"ocid1.volume.1","displayName":"data-vol"})",
                 R"({"id":"ocid1.volume.2","displayName":"gone-vol"})"}),
          InCompartment(t));
  p.Route(Core, "/bootVolumes", Array({R"({"id":"ocid1.bootvolume.1","displayName":"boot-a"})"}), InCompartment(c[0]));
  p.Route(Core, "/volumeGroups", Array({R"({"id":"ocid1.volumegroup.1","displayName":"group-a"})"}),
          InCompartment(c[0]));
  p.Fail(Core, "/volumeGroups", 400, "InvalidParameter", InCompartment(c[1]));  // only thins the pairs
  // The four assets cover four outcomes: volume 1 resolves to Daily, volume 2 to the predefined
  // gold, the boot volume's lookup is refused, and the volume group names a policy id that no
  // listing returns.
  p.Route(Core, "/volumeBackupPolicyAssignments", R"([{"policyId":"ocid1.policy.daily"}])", "assetId=ocid1.volume.1");
  p.Route(Core, "/volumeBackupPolicyAssignments", R"([{"policyId":"ocid1.policy.gold"}])", "assetId=ocid1.volume.2");
  p.Fail(Core, "/volumeBackupPolicyAssignments", 400, "InvalidParameter", "assetId=ocid1.bootvolume.1");
  p.Route(Core, "/volumeBackupPolicyAssignments", R"([{"policyId":"ocid1.policy.unknown"}])",
          "assetId=ocid1.volumegroup.1");

  // One protection policy seen in three compartments, protecting two databases.
  const std::string pp = R"({"id":"ocid1.pp.1","displayName":"Protect"})";
  // The id is the same in all three answers, so counting rows instead of ids would give three
  // policies.
  for (const auto& id : {t, c[0], c[1]})
    p.Route(Recovery, "/protectionPolicies", Array({pp}, true), "compartmentId=" + id);
  // Routed for the tenancy only: asking for the same policy's databases under another compartment
  // does not reach this list.
  p.Route(Recovery, "/protectedDatabases",
          Array({R"({"databaseId":"ocid1.database.1"})", R"({"databaseId":"ocid1.database.2"})"}, true),
          "compartmentId=" + t + "&protectionPolicyId=ocid1.pp.1");
  p.Route(Database, "/databases/ocid1.database.1",
          R"({"dbName":"sales","timeCreated":"2020-01-01T00:00:00Z","dbBackupConfig":{"recoveryWindowInDays":30}})");
  // The second database is known by its id alone, since the lookup that would give its name and
  // recovery window is refused.
  p.Fail(Database, "/databases/ocid1.database.2", 404, "NotAuthorizedOrNotFound");

  // Block-storage backups: one at each window bound, one still being made, one whose volume is gone.
  p.Route(Core, "/volumeBackups",
          Array({R"({"id":"vb-1","volumeId":"ocid1.volume.1","lifecycleState":"AVAILABLE","type":"FULL",
                     "timeCreated":"2024-05-01T01:00:00.000Z","expirationTime":"2024-06-01T00:00:00Z","sizeInGBs":2})",
                 R"({"id":"vb-2","volumeId":"ocid1.volume.2","lifecycleState":"FAULTY","type":"INCREMENTAL",
                     "timeCreated":"2024-05-01T02:00:00Z"})",
                 R"({"id":"vb-3","volumeId":"ocid1.volume.1","lifecycleState":"CREATING","type":"FULL",
                     "timeCreated":"2024-05-01T03:00:00Z"})",
                 R"({"id":"vb-4","volumeId":"ocid1.volume.1","lifecycleState":"AVAILABLE","type":"FULL",
                     "timeCreated":"2024-05-02T00:00:00Z"})",
                 R"({"id":"vb-5","volumeId":"ocid1.volume.1","lifecycleState":"AVAILABLE","type":"FULL",
                     "timeCreated":"2024-05-01T00:00:00Z"})"}),
          InCompartment(t));
  p.Route(Core, "/volumes/ocid1.volume.1", R"({"id":"ocid1.volume.1","displayName":"data-vol"})");
  // vb-2 refers to this volume. The listing above still names it gone-vol, so a name can be had
  // from there but not from the lookup by id.
  p.Fail(Core, "/volumes/ocid1.volume.2", 404, "NotAuthorizedOrNotFound");
  p.Route(Core, "/bootVolumeBackups",
          Array({R"({"id":"bb-1","bootVolumeId":"ocid1.bootvolume.1","lifecycleState":"AVAILABLE","type":"FULL",
                     "timeCreated":"2024-05-01T04:00:00Z","sizeInGBs":50})"}),
          InCompartment(c[0]));
  p.Route(Core, "/bootVolumes/ocid1.bootvolume.1", R"({"id":"ocid1.bootvolume.1","displayName":"boot-a"})");
  // The other compartments keep the empty default, so no volume group backup is ever returned.
  p.Fail(Core, "/volumeGroupBackups", 404, "NotAuthorizedOrNotFound", InCompartment(c[2]));

  // This row has timeStarted and timeEnded but no timeCreated, and its size is fractional. The
  // name "sales" comes only from the database lookup above.
  p.Route(Database, "/backups",
          Array({R"({"id":"dbb-1","databaseId":"ocid1.database.1","type":"VIRTUAL_FULL","lifecycleState":"ACTIVE",
                     "timeStarted":"2024-05-01T05:00:00Z","timeEnded":"2024-05-01T06:00:00Z","databaseSizeInGBs":1.5})"}),
          InCompartment(t));
  // Retention is given in days here, not as an expiry time as in vb-1.
  p.Route(Mysql, "/backups",
          Array({R"({"id":"my-1","dbSystemId":"ocid1.mysqldbsystem.1","lifecycleState":"ACTIVE",
                     "backupType":"INCREMENTAL","timeCreated":"2024-05-01T07:00:00Z","backupSizeInGBs":3,
                     "retentionInDays":7})"}),
          InCompartment(t));
  p.Route(Mysql, "/dbSystems/ocid1.mysqldbsystem.1", R"({"displayName":"mysql-prod"})");
  // Wrapped in an items object, unlike the MySQL listing, and with other field names for size and
  // retention.
  p.Route(Psql, "/backups",
          Array({R"({"id":"pg-1","dbSystemId":"ocid1.postgresqldbsystem.1","lifecycleState":"FAILED",
                     "timeCreated":"2024-05-01T08:00:00Z","backupSize":3,"retentionPeriod":14})"},
                true),
          InCompartment(t));
  p.Route(Psql, "/dbSystems/ocid1.postgresqldbsystem.1", R"({"displayName":"pg-prod"})");
  // The row carries the cluster's display name itself, so no route by cluster id is needed.
  p.Route(OpenSearch, "/opensearchClusterBackups",
          Array({R"({"id":"os-1","sourceClusterDisplayName":"search-1","lifecycleState":"ACTIVE",
                     "timeCreated":"2024-05-01T09:00:00Z","timeExpired":"2024-06-01T00:00:00Z","backupSize":0.5})"},
                true),
          InCompartment(t));
}

}  // namespace testsupport::oci
