/*
 * Talks to the Avamar REST API and turns its replies into policies, assets, backups, replications,
 * restores and logs. The data calls go through sendRequest, which takes a token from tokens and
 * repeats request until it succeeds, meets a status 400 or runs out of tries. Lists and activity
 * reports are read page by page through http::paging::Walk. Report rows arrive as plain arrays of
 * cells, so Row reads them by position, and the functions ending in FromRow hold the positions for
 * each report.
 */
#include "imports/avamar/avamarV19/client.h"

#include <cmath>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "http/status.h"
#include "utils/convert.h"
#include "utils/crypto.h"
#include "utils/times.h"

namespace avamarV19 {

using utils::json::Json;
using utils::json::Node;
using namespace std::chrono_literals;

// One entry is one attempt, so there are eight in all, and its value is the wait after a failure.
// The waits add up to 123.5 seconds, and an attempt may itself take up to ExchangeTimeout, so one
// failing call can last about ten minutes.
const std::vector<std::chrono::milliseconds> requestBackoffSchedule = {500ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s};

utils::Status FromJson(const Node& j, policyItem& o);
utils::Status FromJson(const Node& j, assetItem& o);
utils::Status FromJson(const Node& j, GroupResponse& o);
utils::Status FromJson(const Node& j, DatasetTarget& o);
utils::Status FromJson(const Node& j, DatasetFlag& o);
utils::Status FromJson(const Node& j, datasetResponse& o);

namespace {

constexpr auto ExchangeTimeout = std::chrono::seconds(60);

struct AccessTokenResponse {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};

// A page of the groups or members list.
template <typename Item>
struct pagedResponse {
  std::vector<Item> Content;
  // Optional because a list may come without a page count; an empty page or the last flag then
  // ends the walk.
  std::optional<int64_t> TotalPages;
  bool Last = false;
};

struct activityReportResponse {
  // Rows stay undecoded here, because the meaning of a cell depends on the report that was asked
  // for.
  std::vector<Json> Content;
};

struct activityLogSection {
  std::string Title, Content;
  int64_t Warnings = 0, Errors = 0, FatalErrors = 0;
};

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

utils::Status FromJson(const Node& j, AccessTokenResponse& o) {
  return All({Read(j, "access_token", o.AccessToken), Read(j, "expires_in", o.ExpiresIn)});
}

template <typename Item>
utils::Status FromJson(const Node& j, pagedResponse<Item>& o) {
  return All({Read(j, "content", o.Content), ReadOptional(j, "totalPages", o.TotalPages), Read(j, "last", o.Last)});
}

utils::Status FromJson(const Node& j, activityReportResponse& o) { return Read(j, "content", o.Content); }

utils::Status FromJson(const Node& j, activityLogSection& o) {
  return All({Read(j, "title", o.Title), Read(j, "content", o.Content), Read(j, "warnings", o.Warnings),
              Read(j, "errors", o.Errors), Read(j, "fatalErrors", o.FatalErrors)});
}

// Cells of one report row by position.
class Row {
 public:
  // Checks the shape once, so that the readers can index without a check of their own: indexing a
  // const Json array past its end is undefined. The cells argument must therefore be greater than
  // the highest position read, as with 34 for position 33. The first error is kept, later reads
  // then do nothing, and Done reports it at the end.
  Row(const Json& row, size_t index, const char* report, size_t cells) : row_(row), index_(index), report_(report) {
    if (!row_.is_array()) error_ = fail("is not a list of cells");
    else if (row_.size() < cells) error_ = fail(fmt::format("has {} cells, {} needed", row_.size(), cells));
  }
  const std::optional<utils::Error>& error() const { return error_; }

  void Text(size_t pos, std::string& out) {
    if (error_) return;
    const Json& c = row_[pos];
    // A null cell leaves the field as it was.
    if (c.is_null()) return;
    if (!c.is_string()) error_ = cellFail(pos, "is not a text");
    else out = c.get<std::string>();
  }
  // A number cut toward zero.
  void Number(size_t pos, int64_t& out) {
    if (error_) return;
    const Json& c = row_[pos];
    if (c.is_null()) return;
    if (c.is_number_integer()) {
      // An unsigned value above INT64_MAX would turn negative in the conversion, so it is refused
      // first.
      if (c.is_number_unsigned() && c.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        error_ = cellFail(pos, "is out of range");
      else out = c.get<int64_t>();
    } else if (c.is_number_float()) {
      double d = std::trunc(c.get<double>());
      // -2^63 fits and 2^63 does not, hence the uneven bounds. The negated form also refuses a
      // NaN, for which both comparisons are false.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) error_ = cellFail(pos, "is out of range");
      else out = static_cast<int64_t>(d);
    } else {
      error_ = cellFail(pos, "is not a number");
    }
  }

 private:
  utils::Error fail(const std::string& what) const {
    return utils::Error(fmt::format("report \"{}\" row {} {}", report_, index_, what));
  }
  utils::Error cellFail(size_t pos, const char* what) const {
    return utils::Error(fmt::format("report \"{}\" row {} cell {} {}", report_, index_, pos, what));
  }
  // A reference, so the Json row must outlive this object.
  const Json& row_;
  size_t index_;
  const char* report_;
  std::optional<utils::Error> error_;
};

template <typename T>
utils::Result<T> Done(const Row& r, T item) {
  if (r.error()) return utils::Fail(*r.error());
  return item;
}

bool Is400(const utils::Error& e) { return e.status() == 400; }

}  // namespace

utils::Status FromJson(const Node& j, policyItem& o) {
  return All({Read(j, "id", o.Id), Read(j, "name", o.Name), Read(j, "domain", o.Domain),
              Read(j, "datasetId", o.DatasetId), Read(j, "type", o.Type)});
}
utils::Status FromJson(const Node& j, assetItem& o) {
  return All({Read(j, "name", o.Name), Read(j, "memberType", o.MemberType), Read(j, "plugins", o.Plugins)});
}
utils::Status FromJson(const Node& j, GroupResponse& o) {
  return All({Read(j, "id", o.Id), Read(j, "name", o.Name), Read(j, "domain", o.Domain)});
}
utils::Status FromJson(const Node& j, DatasetTarget& o) {
  return All({Read(j, "value", o.Value), Read(j, "pluginNumber", o.PluginNumber)});
}
utils::Status FromJson(const Node& j, DatasetFlag& o) { return All({Read(j, "name", o.Name), Read(j, "value", o.Value)}); }
utils::Status FromJson(const Node& j, datasetResponse& o) {
  return All({Read(j, "name", o.Name), Read(j, "flags", o.Flags), Read(j, "targets", o.Targets)});
}

// Restore rows share this layout for status, times, size and id, at 0, 4, 5, 25 and 31;
// replication rows have a different one. The index is the row's place among the rows of all pages,
// counted from 0, and shows up in the error text.
utils::Result<backupItem> BackupFromRow(const Json& row, size_t index) {
  Row r(row, index, "All Backups", 34);
  backupItem b;
  r.Number(0, b.statusCode);
  r.Number(1, b.errorCode);
  r.Text(4, b.startDateTime);
  r.Text(5, b.endDateTime);
  r.Text(8, b.client);
  r.Text(9, b.domain);
  r.Text(12, b.group);
  r.Number(13, b.pluginNumber);
  r.Text(18, b.expirationAt);
  r.Number(25, b.size);
  r.Text(31, b.sessionId);
  r.Text(32, b.statusCodeSummary);
  r.Text(33, b.errorCodeSummary);
  return Done(r, std::move(b));
}

utils::Result<replicationItem> ReplicationFromRow(const Json& row, size_t index) {
  Row r(row, index, "Replication Source", 36);
  replicationItem x;
  r.Text(1, x.client);
  r.Number(3, x.pluginNumber);
  r.Text(5, x.wid);
  r.Text(11, x.startDateTime);
  r.Text(12, x.endDateTime);
  r.Number(14, x.size);
  r.Text(15, x.statusCodeSummary);
  r.Text(16, x.errorCodeSummary);
  r.Number(23, x.statusCode);
  r.Number(24, x.errorCode);
  r.Text(28, x.sessionId);
  r.Text(35, x.groupId);
  return Done(r, std::move(x));
}

utils::Result<restoreItem> RestoreFromRow(const Json& row, size_t index) {
  Row r(row, index, "Restore", 32);
  restoreItem x;
  r.Number(0, x.statusCode);
  r.Text(4, x.startTime);
  r.Text(5, x.endTime);
  r.Number(25, x.size);
  r.Text(31, x.sessionid);
  return Done(r, std::move(x));
}

std::shared_ptr<AvamarClient> GetClient(Config config) { return std::make_shared<AvamarClient>(std::move(config)); }

// The token source calls back into this object through the captured this, so a client must not be
// copied or moved while its tokens are in use. GetClient meets that by building it in place behind
// a shared_ptr.
AvamarClient::AvamarClient(Config c) : config(std::move(c)), tokens([this] { return generateAccessToken(); }) {}

utils::Result<http::Token> AvamarClient::generateAccessToken() {
  // Taken before the request, so that the time the exchange takes counts against the token's life
  // and not on top of it.
  const int64_t fetched = utils::Now();
  http::Request req{.method = "POST", .url = config.ApiUrl + "/oauth/token"};
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Authorization", "Basic " + utils::crypto::Base64Encode(config.ClientId + ":" + config.ClientSecret)}};
  req.body = http::EncodeQuery(
      {{"grant_type", {"password"}}, {"password", {config.Password}}, {"scope", {"write"}}, {"username", {config.Username}}});
  req.timeout = ExchangeTimeout;
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  if (res->status != 200)
    return utils::Fail(utils::Error::WithStatus("error retrieving access token: " + http::StatusText(res->status),
                                                static_cast<int>(res->status)));
  auto reply = utils::json::Decode<AccessTokenResponse>(res->body);
  // The reply holds the token: it is named by status and size, never quoted.
  if (!reply) return utils::Fail(http::TokenReplyError(reply.error(), res->status, res->body.size()));
  // The expiry is set 60 seconds early, to keep a token from running out during a request: fetched
  // at 1000 with a life of 3600, it is marked good until 4540.
  return http::Token{reply->AccessToken, fetched + reply->ExpiresIn - 60};
}

// One exchange without a retry. The recursive, size and page parameters go into each call, also
// for a single object, and replace any the caller gave under the same names. Just status 200
// counts as success; another 2xx is an error here.
utils::Result<std::string> AvamarClient::request(const std::string& method, const std::string& path,
                                                 const std::string& page, const Query& query,
                                                 const std::optional<std::string>& body, const std::string& token) {
  Query q = query;
  q["recursive"] = {"yes"};
  q["size"] = {std::to_string(PageSize)};
  q["page"] = {page};
  http::Request req{.method = method, .url = fmt::format("{}{}?{}", config.ApiUrl, path, http::EncodeQuery(q))};
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  req.body = body;
  req.timeout = ExchangeTimeout;
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  if (res->status == 200) return std::move(res->body);
  return utils::Fail(
      utils::Error::WithStatus("request error: " + http::StatusText(res->status), static_cast<int>(res->status)));
}

utils::Result<std::string> AvamarClient::sendRequest(const std::string& method, const std::string& path,
                                                     const std::string& page, const Query& query,
                                                     const std::optional<std::string>& body) {
  // Fetched once for the whole loop, so a token that cannot be had ends the call without any retry
  // here, and all attempts carry the same token.
  auto token = tokens.Get();
  if (!token) return utils::Fail(utils::WrapErr(token.error()));
  std::optional<utils::Error> last;
  for (const auto& wait : requestBackoffSchedule) {
    auto res = request(method, path, page, query, body, *token);
    if (res) return res;
    // The status kept in the error decides, never its text (a port may hold "400").
    if (Is400(res.error())) return res;
    // Kept so that the caller gets the error of the last attempt. Failures without a status, such
    // as a lost connection, come this way too and are repeated.
    last = res.error();
    utils::Sleep(wait);
  }
  return utils::Fail(*last);
}

// Every item of a paged list: pages 0, 1, ... until "last", an empty page or the page count.
template <typename Item>
utils::Result<std::vector<Item>> AvamarClient::pagedList(const std::string& path, const Query& query) {
  std::vector<Item> items;
  // Walk asks for the next page number until one of these conditions holds; MaxPages bounds the
  // walk should the server not report an end.
  http::paging::Options o{.style = http::paging::Style::PageNumber, .stopOnTotal = true, .stopOnLast = true,
                          .maxPages = MaxPages, .what = path};
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    auto body = sendRequest("GET", path, std::to_string(at.offset), query);
    if (!body) return utils::Fail(utils::WrapErr(body.error()));
    auto page = utils::json::Decode<pagedResponse<Item>>(*body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), *body));
    for (auto& item : page->Content) items.push_back(std::move(item));
    // Moving the items out leaves the vector's size as it was, so count is still the number
    // received.
    return http::paging::Page{.count = page->Content.size(), .total = page->TotalPages, .last = page->Last};
  });
  if (!st) return utils::Fail(st.error());
  return items;
}

utils::Result<std::vector<policyItem>> AvamarClient::GetPolicies() {
  return pagedList<policyItem>("/v1/groups", {{"filter", {"type==REGULAR,type==REPLICATE"}}});
}

utils::Result<std::vector<assetItem>> AvamarClient::GetAssets(const std::string& groupId) {
  return pagedList<assetItem>("/v1/groups/" + http::PathSegmentEscape(groupId) + "/members", {});
}

utils::Result<GroupResponse> AvamarClient::GetGroup(const std::string& groupId) {
  // A single object has no pages; the 0 is there because request writes a page parameter into
  // every query.
  auto body = sendRequest("GET", "/v1/groups/" + http::PathSegmentEscape(groupId), "0", {});
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto group = utils::json::Decode<GroupResponse>(*body);
  if (!group) return utils::Fail(utils::WrapErrWithDebug(group.error(), *body));
  return group;
}

utils::Result<datasetResponse> AvamarClient::GetDataset(const std::string& datasetId) {
  auto body = sendRequest("GET", "/v1/datasets/" + http::PathSegmentEscape(datasetId), "0", {});
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto dataset = utils::json::Decode<datasetResponse>(*body);
  if (!dataset) return utils::Fail(utils::WrapErrWithDebug(dataset.error(), *body));
  return dataset;
}

utils::Result<std::vector<Json>> AvamarClient::getActivityReport(const std::string& activityUrl, const std::string& type,
                                                                const std::string& start, const std::string& end) {
  utils::json::OrderedJson body;
  body["dateColumn"] = "completed_ts";
  body["fromDate"] = start;
  body["toDate"] = end;
  body["type"] = type;
  // Built once and sent with every page, so that all pages come from the same report and window.
  const std::string text = utils::json::Compact(body);
  const std::string path = "/v1/activities/reports/" + activityUrl;
  std::vector<Json> rows;
  // Page after page with the same body until a page is short or empty; page 0 alone would lose later rows.
  http::paging::Options o{.style = http::paging::Style::PageNumber, .limit = PageSize, .stopOnShort = true,
                          .maxPages = MaxPages, .what = path};
  // With limit equal to the size parameter request sends, a full page leads to a further request
  // and a shorter one ends the walk. Were the two to differ, full pages could be taken for short
  // ones and rows lost.
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    auto reply = sendRequest("POST", path, std::to_string(at.offset), {}, text);
    if (!reply) return utils::Fail(utils::WrapErr(reply.error()));
    auto page = utils::json::Decode<activityReportResponse>(*reply);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), *reply));
    const size_t n = page->Content.size();
    for (auto& r : page->Content) rows.push_back(std::move(r));
    return http::paging::Page{.count = n};
  });
  if (!st) return utils::Fail(st.error());
  return rows;
}

// One bad row fails the whole report, so that no session goes missing unseen.
template <typename T, typename F>
static utils::Result<std::vector<T>> ReadRows(const std::vector<Json>& rows, F read) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto item = read(rows[i], i);
    if (!item) return utils::Fail(utils::WrapErr(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

utils::Result<std::pair<std::vector<backupItem>, std::vector<replicationItem>>> AvamarClient::GetJobSessions(
    const std::string& start, const std::string& end) {
  auto backups = getActivityReport("generate-activity-report", "All Backups", start, end);
  if (!backups) return utils::Fail(backups.error());
  auto b = ReadRows<backupItem>(*backups, BackupFromRow);
  if (!b) return utils::Fail(b.error());
  // Asked for after the backup rows have been read in full, so a failure there saves this second
  // round of requests.
  auto replications = getActivityReport("generate-replication-activity-report", "Replication Source", start, end);
  if (!replications) return utils::Fail(replications.error());
  auto r = ReadRows<replicationItem>(*replications, ReplicationFromRow);
  if (!r) return utils::Fail(r.error());
  return std::pair{std::move(*b), std::move(*r)};
}

utils::Result<std::vector<restoreItem>> AvamarClient::GetRestores(const std::string& start, const std::string& end) {
  // Same endpoint as the backups; the type in the body alone selects restores.
  auto rows = getActivityReport("generate-activity-report", "Restore", start, end);
  if (!rows) return utils::Fail(rows.error());
  return ReadRows<restoreItem>(*rows, RestoreFromRow);
}

utils::Result<std::string> AvamarClient::GetJobSessionLog(const std::string& sessionId) {
  auto body = sendRequest("GET", "/v1/activities/" + http::PathSegmentEscape(sessionId) + "/log", "0", {});
  if (!body) {
    // A 400 comes back from sendRequest at once, without the retries, so an activity without a log
    // costs one request.
    if (Is400(body.error())) return std::string();  // an activity without a log
    return utils::Fail(utils::WrapErr(body.error()));
  }
  return body;
}

// Reads the /logs address, which answers with JSON sections, unlike /log, whose body
// GetJobSessionLog hands on unparsed. The result is empty for a status 400, for no sections and
// when the first title lacks "Errors and Exceptions"; a later section with that title is not
// looked at. Otherwise the first section's HTML comes back as text.
utils::Result<std::string> AvamarClient::GetJobSessionErrorLogs(const std::string& sessionId) {
  auto body = sendRequest("GET", "/v1/activities/" + http::PathSegmentEscape(sessionId) + "/logs", "0", {});
  if (!body) {
    if (Is400(body.error())) return std::string();
    return utils::Fail(body.error());
  }
  auto sections = utils::json::Decode<std::vector<activityLogSection>>(*body);
  if (!sections) return utils::Fail(sections.error());
  // Only the first section counts.
  if (sections->empty() || sections->front().Title.find("Errors and Exceptions") == std::string::npos) return std::string();
  return utils::ParseHtmlToString(sections->front().Content);
}

}  // namespace avamarV19
