/*
 * Builds the canned AWS replies for one import run together with the records that run has to
 * yield, so a reply changed in MountFixtures usually needs a matching change in ExpectedRecords.
 * Small helpers shape bodies and listing queries, and MountFixtures registers them on the Aws
 * object by signing service, operation and query. Plans lead to selections, selections to resource
 * ARNs, and those to name lookups, while jobs lead back to a plan for their retention. The
 * identifiers tie the routes together: p-daily appears in the plan list, the selection paths, the
 * plan detail and two jobs.
 */
#pragma once
// A small, realistic AWS account: three backup plans over two pages (one with a selection of resources of every
// looked-up service, one without selections, one without a name), three pages of backup jobs, one of restore
// jobs, and the services' answers to the name lookups. ExpectedRecords() holds what one import over it sends
// (jobs with the default expiration carry 0 there: that value depends on the clock).
//
//   testsupport::awsBackup::Aws aws;
//   testsupport::awsBackup::MountFixtures(aws);
//   aws.Start();
#include <string>

#include "support/imports/awsBackup/product.h"
#include "support/imports/fixture_importer.h"
#include "utils/records.h"

namespace testsupport::awsBackup {

inline constexpr const char* WindowStart = "2024-05-01T00:00:00Z";
inline constexpr const char* WindowEnd = "2024-05-02T00:00:00Z";
// Spells out WindowStart and WindowEnd a second time, so the three constants have to change
// together. The colons are written as %3A because the front copies query pairs onward without
// decoding them.
inline constexpr const char* WindowQuery = "completeAfter=2024-05-01T00%3A00%3A00Z&completeBefore=2024-05-02T00%3A00%3A00Z";

// The query of a listing page: the window (may be "") and the page token.
inline std::string Page(const std::string& window, const std::string& token) {
  // An empty token stands for the first page, which is asked for by the window alone. With window
  // "a=1" and token "t" the result is "a=1&nextToken=t"; with an empty window it is "nextToken=t",
  // without a leading ampersand. The token is not escaped here.
  if (token.empty()) return window;
  return window + (window.empty() ? "" : "&") + "nextToken=" + token;
}

// Serves error replies too: the 403 and 404 lookups below pass their status as the second
// argument.
inline Fixture Xml(std::string body, int status = 200) {
  return {.status = status, .body = std::move(body), .contentType = "text/xml"};
}

inline Fixture Denied(const std::string& code = "AccessDeniedException") {
  // The error code travels only in the header and the body holds just a message, so code that
  // looks for the error in the JSON finds none. The front filters a fixed set of headers, and this
  // one is not among them.
  return {.status = 403, .body = R"({"message":"User is not authorized to perform this action"})",
          .headers = {{"x-amzn-ErrorType", code}}};
}

inline std::string Ec2Instances(const std::string& name) {
  // The team tag stands before Name, so taking the first tag's value would give "ops" instead of
  // the name. EC2 replies have no Result element, hence the separate helper beside QueryReply. The
  // name goes in unescaped and must be plain XML text.
  return R"(<DescribeInstancesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/"><reservationSet><item><instancesSet><item><instanceId>i</instanceId><tagSet><item><key>team</key><value>ops</value></item><item><key>Name</key><value>)" +
         name + R"(</value></item></tagSet></item></instancesSet></item></reservationSet></DescribeInstancesResponse>)";
}

inline std::string QueryReply(const std::string& op, const std::string& inner) {
  // With op "DescribeClusters" the inner text ends up inside DescribeClustersResult, itself inside
  // DescribeClustersResponse.
  return "<" + op + "Response><" + op + "Result>" + inner + "</" + op + "Result></" + op + "Response>";
}

// window: the listing query the routes of the jobs and restores expect ("" with Aws::DropQuery of the bounds).
inline void MountFixtures(Aws& aws, const std::string& window = WindowQuery) {
  aws.Route("backup", "/backup/plans/",
            {.body = R"({"BackupPlansList":[{"BackupPlanId":"p-daily","BackupPlanName":"Daily","VersionId":"v1"},
                                            {"BackupPlanId":"p-empty","BackupPlanName":"NoSelections"}],
                         "NextToken":"plans-2"})"});
  // The plan on this second page has no name and adds no row to ExpectedRecords, so the records
  // alone do not show whether the page was read.
  aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[{"BackupPlanId":"p-anon"}]})"},
            "nextToken=plans-2");
  // Each SelectionId listed here needs its own detail route below. The second entry carries no
  // SelectionName.
  aws.Route("backup", "/backup/plans/p-daily/selections/",
            {.body = R"({"BackupSelectionsList":[{"SelectionId":"s-res","SelectionName":"resources"},{"SelectionId":"s-tags"}]})"});
  // A plan with an empty selection list still yields one record, {"NoSelections", ""}.
  aws.Route("backup", "/backup/plans/p-empty/selections/", {.body = R"({"BackupSelectionsList":[]})"});
  // The order of the ARNs is the order of the Daily rows in ExpectedRecords. The first instance is
  // listed twice and expected twice, so duplicates must not be merged. The sns and elasticache
  // entries have no lookup route and are expected without a name in parentheses.
  aws.Route("backup", "/backup/plans/p-daily/selections/s-res", {.body = R"({"BackupSelection":{"Resources":[
      "arn:aws:ec2:eu-central-1:111122223333:instance/i-0abc",
      "arn:aws:s3:::logs",
      "arn:aws:rds:eu-central-1:111122223333:db:orders",
      "arn:aws:ec2:eu-central-1:111122223333:instance/i-0abc",
      "arn:aws:sns:eu-central-1:111122223333:alerts",
      "arn:aws:lambda:eu-central-1:111122223333:function:resize",
      "arn:aws:dynamodb:eu-central-1:111122223333:table/Sessions",
      "arn:aws:elasticfilesystem:eu-central-1:111122223333:file-system/fs-1",
      "arn:aws:efs:eu-central-1:111122223333:file-system/fs-1",
      "arn:aws:kafka:eu-central-1:111122223333:cluster/events/uuid-1",
      "arn:aws:elasticloadbalancing:eu-central-1:111122223333:loadbalancer/app/web/lb-1",
      "arn:aws:redshift:eu-central-1:111122223333:cluster:warehouse",
      "arn:aws:elasticache:eu-central-1:111122223333:cluster:cache-1",
      "arn:aws:ebs:eu-central-1:111122223333:volume/vol-1",
      "arn:aws:docdb:eu-central-1:111122223333:db:docs",
      "arn:aws:neptune:eu-central-1:111122223333:graph",
      "arn:aws:ec2:eu-central-1:111122223333:instance/i-denied"],
      "Conditions":{},"ListOfTags":[]}})"});
  // A selection by tags names no resource and is expected as one Daily record with an empty
  // resource text.
  aws.Route("backup", "/backup/plans/p-daily/selections/s-tags",
            {.body = R"({"BackupSelection":{"Resources":[],"ListOfTags":[{"ConditionKey":"backup"}]}})"});

  // Name lookups.
  aws.Route("ec2", "DescribeInstances", Xml(Ec2Instances("web")), "InstanceId.1=i-0abc");
  // A refused lookup costs only the name: the record is still expected, as plain
  // "instance/i-denied".
  aws.Route("ec2", "DescribeInstances", Xml(R"(<Response><Errors><Error><Code>UnauthorizedOperation</Code><Message>You are not authorized</Message></Error></Errors></Response>)", 403),
            "InstanceId.1=i-denied");
  aws.Route("ec2", "DescribeVolumes",
            Xml(R"(<DescribeVolumesResponse><volumeSet><item><tagSet><item><key>Name</key><value>data</value></item></tagSet></item></volumeSet></DescribeVolumesResponse>)"),
            "VolumeId.1=vol-1");
  // No instance is called orders, so the name has to come from the cluster route that follows. The
  // expected "orders (orders)" depends on the lookup going on after this 404.
  aws.Route("rds", "DescribeDBInstances",
            Xml(R"(<ErrorResponse><Error><Code>DBInstanceNotFound</Code><Message>not found</Message></Error></ErrorResponse>)", 404),
            "DBInstanceIdentifier=orders");
  aws.Route("rds", "DescribeDBClusters", Xml(QueryReply("DescribeDBClusters", "<DBClusters><DBCluster><DBClusterIdentifier>orders</DBClusterIdentifier></DBCluster></DBClusters>")),
            "DBClusterIdentifier=orders");
  // For the docdb ARN the identifier keeps its "db:" prefix, while the rds ARN above is looked up
  // by "orders" alone. The reply's name differs from the ARN's, which makes the expected text
  // "docs (docs-1)".
  aws.Route("rds", "DescribeDBInstances", Xml(QueryReply("DescribeDBInstances", "<DBInstances><DBInstance><DBInstanceIdentifier>docs-1</DBInstanceIdentifier></DBInstance></DBInstances>")),
            "DBInstanceIdentifier=db%3Adocs");
  // A successful but empty instance list has to lead on to the clusters just as the 404 for orders
  // does.
  aws.Route("rds", "DescribeDBInstances", Xml(QueryReply("DescribeDBInstances", "<DBInstances/>")), "DBInstanceIdentifier=graph");
  aws.Route("rds", "DescribeDBClusters", Xml(QueryReply("DescribeDBClusters", "<DBClusters><DBCluster><DBClusterIdentifier>graph</DBClusterIdentifier></DBCluster></DBClusters>")),
            "DBClusterIdentifier=graph");
  aws.Route("lambda", "/2015-03-31/functions/function:resize", {.body = R"({"Configuration":{"FunctionName":"resize","Runtime":"python3.12"}})"});
  // DescribeTable is sent as a JSON body; the front turns its string members into this query, so
  // TableName can be matched like a URL parameter.
  aws.Route("dynamodb", "DescribeTable", {.body = R"({"Table":{"TableName":"Sessions","ItemCount":3}})"}, "TableName=Sessions");
  // The same file system is listed under two ARN services. Only the efs entry is expected with the
  // name "home"; the elasticfilesystem entry stays "file-system/fs-1".
  aws.Route("elasticfilesystem", "/2015-02-01/file-systems", {.body = R"({"FileSystems":[{"FileSystemId":"fs-1","Name":"home"}]})"},
            "FileSystemId=fs-1");
  // The cluster is looked up by the last part of its ARN, uuid-1, and not by the name in the
  // middle.
  aws.Route("kafka", "/v1/clusters/uuid-1", {.body = R"({"clusterInfo":{"clusterName":"events","state":"ACTIVE"}})"});
  aws.Route("elasticloadbalancing", "DescribeLoadBalancers",
            Xml(QueryReply("DescribeLoadBalancers", "<LoadBalancers><member><LoadBalancerName>web</LoadBalancerName></member></LoadBalancers>")),
            "Names.member.1=lb-1");
  // The identifier keeps the "cluster:" part of the ARN, with its colon still encoded, because the
  // front copies form values as they were sent.
  aws.Route("redshift", "DescribeClusters",
            Xml(QueryReply("DescribeClusters", "<Clusters><Cluster><ClusterIdentifier>warehouse</ClusterIdentifier></Cluster></Clusters>")),
            "ClusterIdentifier=cluster%3Awarehouse");

  // Backup jobs of the window over three pages; the plan is read once for its two jobs.
  aws.Route("backup", "/backup-jobs/", {.body = R"({"BackupJobs":[
      {"BackupJobId":"j-1","State":"COMPLETED","MessageCategory":"SUCCESS","StatusMessage":"ok","BackupSizeInBytes":1024,
       "ResourceArn":"arn:aws:ec2:eu-central-1:111122223333:instance/i-0abc","ResourceName":"web",
       "StartBy":1714550400,"CompletionDate":1714554000.5,"CreatedBy":{"BackupPlanId":"p-daily","BackupRuleId":"r-daily"}},
      {"BackupJobId":"j-2","State":"RUNNING","ResourceArn":"arn:aws:s3:::logs"}],"NextToken":"jobs-2"})"},
            Page(window, ""));
  // The rule r-other does not exist in the plan detail below, so j-3 falls back to the default
  // expiration although its plan is found.
  aws.Route("backup", "/backup-jobs/", {.body = R"({"BackupJobs":[
      {"BackupJobId":"j-3","State":"FAILED","MessageCategory":"ACCESS_DENIED","StatusMessage":"Access denied to vault",
       "ResourceArn":"arn:aws:rds:eu-central-1:111122223333:db:orders","ResourceName":"orders",
       "StartBy":1714557600,"CompletionDate":1714558000,"CreatedBy":{"BackupPlanId":"p-daily","BackupRuleId":"r-other"}}],
      "NextToken":"jobs-3"})"},
            Page(window, "jobs-2"));
  // The empty NextToken must end the paging just as a missing one would. j-4 names a plan without
  // a route and j-5 names none, so both sessions are expected under their resource's name.
  aws.Route("backup", "/backup-jobs/", {.body = R"({"BackupJobs":[
      {"BackupJobId":"j-4","State":"COMPLETED","StatusMessage":"done with warnings","BackupSizeInBytes":77,
       "ResourceArn":"arn:aws:dynamodb:eu-central-1:111122223333:table/Sessions","ResourceName":"Sessions",
       "StartBy":1714561200,"CompletionDate":1714562000,"CreatedBy":{"BackupPlanId":"p-retired","BackupRuleId":"r"}},
      {"BackupJobId":"j-5","State":"ABORTED","MessageCategory":"ABORTED",
       "ResourceArn":"arn:aws:s3:::logs","StartBy":1714564800,"CompletionDate":1714565000}],"NextToken":""})"},
            Page(window, "jobs-3"));
  // The weekly rule comes first, so the rule has to be chosen by RuleId: taking the first would
  // keep j-1 for 90 days instead of 35.
  aws.Route("backup", "/backup/plans/p-daily/", {.body = R"({"BackupPlan":{"BackupPlanName":"Daily","Rules":[
      {"RuleId":"r-weekly","Lifecycle":{"DeleteAfterDays":90}},{"RuleId":"r-daily","Lifecycle":{"DeleteAfterDays":35}}]},
      "BackupPlanId":"p-daily"})"});

  // Only r-1 and r-3 have a CompletionDate, and only they are expected as records. r-3 has no
  // size, which is expected as "0".
  aws.Route("backup", "/restore-jobs/", {.body = R"({"RestoreJobs":[
      {"RestoreJobId":"r-1","Status":"COMPLETED","BackupSizeInBytes":2048,"CreationDate":1714550000,"CompletionDate":1714551000},
      {"RestoreJobId":"r-2","Status":"RUNNING","CreationDate":1714552000},
      {"RestoreJobId":"r-3","Status":"FAILED","CreationDate":1714553000,"CompletionDate":1714553100},
      {"RestoreJobId":"r-4","Status":"PENDING"}]})"},
            window);
}

// What one import over the fixtures sends; ExpirationAt 0 marks the default expiration.
inline FixtureRecords ExpectedRecords() {
  FixtureRecords r;
  // One row per resource in selection order, then the tag selection's empty row, then the plan
  // without selections. That makes 17 + 1 + 1 = 19 rows.
  r.policies = {{"Daily", "instance/i-0abc (web)"},
                {"Daily", "logs (logs)"},
                {"Daily", "orders (orders)"},
                {"Daily", "instance/i-0abc (web)"},
                {"Daily", "alerts"},
                {"Daily", "resize (resize)"},
                {"Daily", "table/Sessions (Sessions)"},
                {"Daily", "file-system/fs-1"},
                {"Daily", "file-system/fs-1 (home)"},
                {"Daily", "cluster/events/uuid-1 (events)"},
                {"Daily", "loadbalancer/app/web/lb-1 (web)"},
                {"Daily", "warehouse (warehouse)"},
                {"Daily", "cache-1"},
                {"Daily", "volume/vol-1 (data)"},
                {"Daily", "docs (docs-1)"},
                {"Daily", "graph (graph)"},
                {"Daily", "instance/i-denied"},
                {"Daily", ""},
                {"NoSelections", ""}};
  // The running j-2 is absent. j-1 completes at 1714554000.5 and is expected with the fraction cut
  // off, and its expiration is 1714550400 + 3024000 = 1717574400. A status message becomes an
  // error entry unless the category is SUCCESS, so j-4 has one despite its COMPLETED state, and
  // its missing category is expected as "-".
  r.jobSessions = {
      {"Daily", "SUCCESS", 1714550400, 1714554000, "1024", "j-1", "full", 1714550400 + 35 * 86400, "backup",
       R"j([{"name":"instance/i-0abc (web)"}])j", "[]"},
      {"Daily", "ACCESS_DENIED", 1714557600, 1714558000, "0", "j-3", "full", 0, "backup",
       R"j([{"name":"orders (orders)"}])j", R"([{"date":"1714558000","error_code":"error","message":"Access denied to vault"}])"},
      {"Sessions", "-", 1714561200, 1714562000, "77", "j-4", "full", 0, "backup",
       R"j([{"name":"table/Sessions (Sessions)"}])j", R"([{"date":"1714562000","error_code":"error","message":"done with warnings"}])"},
      {"logs", "ABORTED", 1714564800, 1714565000, "0", "j-5", "full", 0, "backup", R"([{"name":"logs"}])", "[]"},
  };
  // The status COMPLETED is expected as SUCCESS, while FAILED stays as it is.
  r.restores = {{"r-1", 1714550000, 1714551000, "SUCCESS", "2048"}, {"r-3", 1714553000, 1714553100, "FAILED", "0"}};
  return r;
}

}  // namespace testsupport::awsBackup
