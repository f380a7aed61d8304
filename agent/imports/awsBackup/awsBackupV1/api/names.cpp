/*
 * Finds the display name of a resource by asking the service that owns it. A getter builds the
 * call in the protocol of its service, and Lookup sends it and passes the reply to QueryFirst for
 * XML or JsonFirst for JSON, with a slash-separated path to the name. EC2 instances and volumes go
 * to EC2NameTag instead, since their name is a tag. Errors are not passed on: a failed call and a
 * resource without a name both end as "".
 */
#include "imports/awsBackup/awsBackupV1/api/names.h"

#include <vector>

#include <pugixml.hpp>

#include "http/client.h"
#include "utils/json.h"

namespace awsBackupV1::api {

namespace {

// The views point into path, so its text must outlive the result. "Table/TableName" gives two
// steps; an empty path or a closing slash gives an empty step, which is kept.
std::vector<std::string_view> Steps(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// load_buffer parses a copy of the text, so the document does not depend on xml afterwards.
bool Load(pugi::xml_document& doc, std::string_view xml) {
  return static_cast<bool>(doc.load_buffer(xml.data(), xml.size()));
}

// The error of a failed call is dropped here. That lets DatabaseName treat a refused instance
// query like one that found nothing.
std::string Lookup(const AwsClient& aws, const Call& call, bool xml, std::string_view path) {
  auto body = aws.Do(call);
  if (!body) return "";
  return xml ? QueryFirst(*body, path) : JsonFirst(*body, path);
}

// The database services: the instance first, then the cluster of that name.
std::string DatabaseName(const Service& s, const std::string& key, const AwsClient& aws) {
  // The key may name an instance or a cluster. The second call is made just when the first yields
  // no name, a refusal included.
  std::string name = Lookup(aws, QueryCall(s, "DescribeDBInstances", {{"DBInstanceIdentifier", key}}), true,
                            "DBInstances/DBInstance/DBInstanceIdentifier");
  if (!name.empty()) return name;
  return Lookup(aws, QueryCall(s, "DescribeDBClusters", {{"DBClusterIdentifier", key}}), true,
                "DBClusters/DBCluster/DBClusterIdentifier");
}

}  // namespace

std::string EC2NameTag(std::string_view xml, bool volumes) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return "";
  pugi::xml_node root = doc.document_element();
  std::vector<pugi::xml_node> items;
  // Volumes lie directly in their set, while instances sit one level deeper, grouped by
  // reservation. Both are flattened into one list so that the tag search is shared.
  if (volumes) {
    for (auto v : root.child("volumeSet").children("item")) items.push_back(v);
  } else {
    for (auto r : root.child("reservationSet").children("item"))
      for (auto i : r.child("instancesSet").children("item")) items.push_back(i);
  }
  for (const auto& item : items)
    for (auto tag : item.child("tagSet").children("item")) {
      pugi::xml_node key = tag.child("key");
      // Tags without a key element are skipped, and an item with no Name tag lets the search go on
      // to the next item.
      if (!key || std::string_view(key.text().as_string()) != "Name") continue;
      return tag.child("value").text().as_string();  // a Name tag without a value is no name
    }
  return "";
}

std::string QueryFirst(std::string_view xml, std::string_view path) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return "";
  pugi::xml_node root = doc.document_element();
  // <OperationResponse><OperationResult>...
  pugi::xml_node at;
  // The wrapper is found by its ending, e.g. DescribeDBInstancesResult, so callers need not repeat
  // the operation name in the path.
  for (auto c : root.children())
    if (std::string_view(c.name()).ends_with("Result")) {
      at = c;
      break;
    }
  if (!at) return "";
  for (auto step : Steps(path)) {
    // child needs a null-terminated name, which a view into the path is not; hence the temporary
    // string. It takes the first match and the walk does not go back to try a sibling.
    at = at.child(std::string(step).c_str());
    if (!at) return "";
  }
  return at.text().as_string();
}

std::string JsonFirst(std::string_view text, std::string_view path) {
  auto j = utils::json::Parse(text);
  if (!j) return "";
  // at walks inside the tree owned by j, so j must stay alive until the string is copied out.
  const utils::json::Json* at = &*j;
  for (auto step : Steps(path)) {
    // A list is replaced by its first item before the step is looked up. For "FileSystems/Name"
    // the first step reaches the list and the second reads Name from its first entry.
    if (at->is_array()) {
      if (at->empty()) return "";
      at = &(*at)[0];
    }
    if (!at->is_object()) return "";
    at = utils::json::Find(*at, step);
    if (!at) return "";
  }
  // The last step may itself end on a list, which the loop no longer unwraps.
  if (at->is_array()) {
    if (at->empty()) return "";
    at = &(*at)[0];
  }
  // Numbers and other types are not turned into text: a TableName of 7 gives "".
  return at->is_string() ? at->get<std::string>() : "";
}

std::string getEC2ResourceName(const std::string& key, const AwsClient& aws) {
  auto body = aws.Do(QueryCall(EC2, "DescribeInstances", {{"InstanceId.1", key}}));
  return body ? EC2NameTag(*body, false) : "";
}

std::string getEBSResourceName(const std::string& key, const AwsClient& aws) {
  auto body = aws.Do(QueryCall(EC2, "DescribeVolumes", {{"VolumeId.1", key}}));
  return body ? EC2NameTag(*body, true) : "";
}

std::string getEFSResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, RestCall(EFS, "DescribeFileSystems", "/2015-02-01/file-systems", {{"FileSystemId", key}}), false,
                "FileSystems/Name");
}

// The identifier filter takes the bare name, so "db:orders" is asked for as "orders". A key
// without that prefix goes out unchanged.
std::string getRDSResourceName(const std::string& key, const AwsClient& aws) {
  return DatabaseName(RDS, key.starts_with("db:") ? key.substr(3) : key, aws);
}

// DocDB and Neptune answer the same two Describe operations as RDS, so just the Service differs.
std::string getDocDBResourceName(const std::string& key, const AwsClient& aws) { return DatabaseName(DocDB, key, aws); }

std::string getNeptuneResourceName(const std::string& key, const AwsClient& aws) {
  return DatabaseName(Neptune, key, aws);
}

// The key is a cluster ARN, which contains slashes; escaping keeps it in one path segment.
std::string getMSKResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, RestCall(Kafka, "DescribeCluster", "/v1/clusters/" + http::PathSegmentEscape(key)), false,
                "clusterInfo/clusterName");
}

std::string getLambdaResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, RestCall(Lambda, "GetFunction", "/2015-03-31/functions/" + http::PathSegmentEscape(key)), false,
                "Configuration/FunctionName");
}

std::string getDynamoDBResourceName(const std::string& key, const AwsClient& aws) {
  // Building the body as JSON escapes quotes and backslashes in the key, which joining strings
  // would not.
  utils::json::OrderedJson body = {{"TableName", key}};
  return Lookup(aws, JsonCall(DynamoDB, "DescribeTable", utils::json::Compact(body)), false, "Table/TableName");
}

std::string getRedshiftResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, QueryCall(Redshift, "DescribeClusters", {{"ClusterIdentifier", key}}), true,
                "Clusters/Cluster/ClusterIdentifier");
}

std::string getElastiCacheResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, QueryCall(ElastiCache, "DescribeCacheClusters", {{"CacheClusterId", key}}), true,
                "CacheClusters/CacheCluster/CacheClusterId");
}

// Query lists number their entries from 1 in the request and wrap them in member elements in the
// reply, which is why member appears in both.
std::string getELBResourceName(const std::string& key, const AwsClient& aws) {
  return Lookup(aws, QueryCall(ELBv2, "DescribeLoadBalancers", {{"Names.member.1", key}}), true,
                "LoadBalancers/member/LoadBalancerName");
}

}  // namespace awsBackupV1::api
