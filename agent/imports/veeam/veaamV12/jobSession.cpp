/*
 * Turns a session row, its asset names and its log rows into a finished session record, and works
 * out when the session's data expires. The expiry comes from XML job options:
 * calculateExpirationTime tries the tape media pool, then the short-term retention, then the
 * general retention type, and the first that applies decides. Its Expiry is then passed to
 * BuildJobSession, which also resolves names, writes the JSON texts and maps the codes to words.
 * Malformed XML is an error, while absent retention settings are a normal result with retention
 * false. No state is kept between calls.
 */
#include "imports/veeam/veaamV12/jobSession.h"

#include <charconv>
#include <set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "imports/veeam/veaamV12/helpers/formatters.h"
#include "imports/veeam/veaamV12/policy.h"
#include "utils/times.h"

namespace veaamV12 {

namespace {

constexpr int shortTermDaily = 2, shortTermMonthly = 3, retentionDaily = 1;
// Calendar sums past these would leave the years the date arithmetic holds (about 10000 years either way).
constexpr int64_t kMaxDays = 3650000, kMaxMonths = 120000;

// Character data directly inside an element before its first child element.
std::string ElementText(const pugi::xml_node& n) {
  // Comments split the text into several nodes, so the pieces are joined: 1, a comment, then 0
  // reads as "10", where the first text node alone would give "1".
  std::string text;
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) break;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

// An absent element and a failed query both come back as an empty node, which tests false. The
// paths used here start with //, so the elements are found at any depth.
pugi::xml_node Find(const pugi::xml_document& doc, const char* path) {
  try {
    return doc.select_node(path).node();
  } catch (const std::exception&) {
    return {};
  }
}

// The returned pointer is the caller's own doc and serves as a success mark. hasRoot means
// something only on success: it separates a text without any element, such as an empty one, from a
// real document.
utils::Result<pugi::xml_document*> Parse(pugi::xml_document& doc, const std::string& text, const char* what,
                                         bool& hasRoot) {
  auto r = doc.load_string(text.c_str());
  hasRoot = true;
  if (r.status == pugi::status_no_document_element) {
    hasRoot = false;
    return &doc;
  }
  if (!r) return utils::Failf("parsing the {}: {} at offset {}", what, r.description(), r.offset);
  return &doc;
}

utils::Result<int64_t> AddDays(int64_t at, int64_t days) {
  // The bound also keeps the narrowing to int below from changing the value.
  if (days > kMaxDays || days < -kMaxDays) return utils::Failf("retention of {} days is out of range", days);
  return utils::AddDate(at, 0, 0, static_cast<int>(days), utils::Zone::UTC());
}

// A day missing in the target month runs over into the next: January 31, 2023 plus one month is
// March 3, plus three months May 1.
utils::Result<int64_t> AddMonths(int64_t at, int64_t months) {
  if (months > kMaxMonths || months < -kMaxMonths) return utils::Failf("retention of {} months is out of range", months);
  return utils::AddDate(at, 0, static_cast<int>(months), 0, utils::Zone::UTC());
}

// Marks a computed time as a real retention and passes a range error on unchanged.
utils::Result<Expiry> Retained(utils::Result<int64_t> at) {
  if (!at) return utils::Fail(at.error());
  return Expiry{*at, true};
}

}  // namespace

utils::Result<int64_t> ParseDecimal(const std::string& text, std::string_view what) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so one leading plus is taken off first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Requiring the parse to end at the last character rejects "3d" and "2 ". It is tested before
  // the range, so a number that is both too long and followed by other text is reported as not
  // decimal.
  if (digits.empty() || digits.front() == '+' || ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size())
    return utils::Failf("invalid {} \"{}\": not a decimal integer", what, text);
  if (ec == std::errc::result_out_of_range) return utils::Failf("invalid {} \"{}\": value out of range", what, text);
  return value;
}

utils::Result<Expiry> getMediaPoolExpirationDate(const std::string& poolOptions, int64_t creationTime) {
  pugi::xml_document doc;
  bool hasRoot = false;
  if (auto p = Parse(doc, poolOptions, "media pool options", hasRoot); !p) return utils::Fail(p.error());
  if (!hasRoot) return Expiry{};
  auto overwrite = Find(doc, "//MediaPoolOptions/OverwriteRetention");
  auto type = Find(doc, "//MediaPoolOptions/OverwritePeriod/Type");
  auto value = Find(doc, "//MediaPoolOptions/OverwritePeriod/Value");
  if (!overwrite || ElementText(overwrite) != "Period" || !type || !value) return Expiry{};
  // The value is parsed before the unit is looked at, so a bad number fails even under a unit that
  // would give no retention.
  auto v = ParseDecimal(ElementText(value), "OverwritePeriod/Value");
  if (!v) return utils::Fail(v.error());
  std::string unit = ElementText(type);
  if (unit == "Days") return Retained(AddDays(creationTime, *v));
  if (unit == "Weeks") {
    // Checked before multiplying, so that the product cannot overflow: the limit is 521428 weeks,
    // or 3649996 days, just inside kMaxDays.
    if (*v > kMaxDays / 7 || *v < -kMaxDays / 7) return utils::Failf("retention of {} weeks is out of range", *v);
    return Retained(AddDays(creationTime, *v * 7));
  }
  if (unit == "Months") return Retained(AddMonths(creationTime, *v));
  return Expiry{};
}

utils::Result<Expiry> calculateExpirationTime(const std::string& options, int64_t creationTime, bool isFull,
                                              const MediaPoolLookup& lookup) {
  pugi::xml_document doc;
  bool hasRoot = false;
  if (auto p = Parse(doc, options, "job options", hasRoot); !p) return utils::Fail(p.error());
  if (!hasRoot) return Expiry{};

  if (auto tape = Find(doc, "//JobOptionsRoot/TapeJobBackupOptions")) {
    // Once the matching pool element exists, the pool alone decides: a pool without a row or
    // without a period means no retention, and the settings further down are not consulted.
    // Without that element the search goes on below.
    if (auto pool = tape.child(isFull ? "TapeFullMediaPoolId" : "TapeIncrementalMediaPoolId")) {
      auto poolOptions = lookup(ElementText(pool));
      if (!poolOptions) return utils::Fail(poolOptions.error());
      if (!*poolOptions) return Expiry{};
      return getMediaPoolExpirationDate(**poolOptions, creationTime);
    }
  }

  auto shortTerm = Find(doc, "//JobOptionsRoot/ShortTermRetention");
  auto shortTermUnit = Find(doc, "//JobOptionsRoot/ShortTermRetentionUnit");
  // Both elements are needed, and both texts must be numbers even when the unit is neither 2 nor
  // 3; such a unit then falls through to the retention type.
  if (shortTerm && shortTermUnit) {
    auto unit = ParseDecimal(ElementText(shortTermUnit), "ShortTermRetentionUnit");
    if (!unit) return utils::Fail(unit.error());
    auto value = ParseDecimal(ElementText(shortTerm), "ShortTermRetention");
    if (!value) return utils::Fail(value.error());
    if (*unit == shortTermMonthly) return Retained(AddMonths(creationTime, *value));
    if (*unit == shortTermDaily) return Retained(AddDays(creationTime, *value));
  }

  auto retentionType = Find(doc, "//JobOptionsRoot/RetentionType");
  if (!retentionType) return Expiry{};
  auto type = ParseDecimal(ElementText(retentionType), "RetentionType");
  if (!type) return utils::Fail(type.error());
  // A type other than 1 reads RetainCycles, and that count is added as days too: 7 cycles from
  // January 31 give February 7.
  auto keep = Find(doc, *type == retentionDaily ? "//JobOptionsRoot/RetainDaysToKeep" : "//JobOptionsRoot/RetainCycles");
  if (!keep) return Expiry{};
  auto days = ParseDecimal(ElementText(keep), "retention");
  // Unlike the other numbers, an unreadable one here means no retention instead of an error. A
  // readable one beyond kMaxDays still fails in AddDays.
  if (!days) return Expiry{};
  return Retained(AddDays(creationTime, *days));
}

utils::Result<std::string> parseAsserts(const std::vector<std::string>& names) {
  std::vector<utils::JobSessionAsset> assets;
  assets.reserve(names.size());
  for (const auto& n : names) assets.push_back({n});
  return utils::AssetsJson(assets);
}

utils::Result<std::string> parseLogToJson(const std::vector<logRow>& logs) {
  std::vector<utils::JobSessionLog> entries;
  entries.reserve(logs.size());
  for (const auto& l : logs) entries.push_back({std::to_string(l.StartTimeUtc), l.Status.GetStatus(), l.Title});
  return utils::LogsJson(entries);
}

utils::Result<jobSessionItem> BuildJobSession(const std::string& policyName, const sessionRow& row,
                                              const std::vector<std::string>& names, const std::vector<logRow>& logs,
                                              const Expiry& expiry, const std::string& mainHost) {
  // The vector keeps the order of first appearance; the set only answers whether a name was seen.
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& n : names) {
    // Names are resolved before duplicates are dropped, because different ones can become equal:
    // "This server" and "localhost" both turn into mainHost.
    std::string name = resolveAssetName(row.Type, row.ObjType, n, n, mainHost);
    if (seen.insert(name).second) distinct.push_back(std::move(name));
  }
  jobSessionItem s;
  s.PolicyName = policyName;
  auto assets = parseAsserts(distinct);
  if (!assets) return utils::Fail(utils::WrapErr(assets.error()));
  s.Assets = std::move(*assets);
  // A successful session leaves Logs as an empty text, while any other status without log rows
  // gets "[]".
  if (row.Status.value != enums::JobStatusSuccess) {
    auto l = parseLogToJson(logs);
    if (!l) return utils::Fail(utils::WrapErr(l.error()));
    s.Logs = std::move(*l);
  }
  // An expiry that equals the start time counts as none, so ExpirationAt keeps its 0.
  if (expiry.retention && expiry.at != row.StartTime) s.ExpirationAt = expiry.at;
  s.Status = row.Status.GetStatus();
  s.StartTime = row.StartTime;
  s.EndTime = row.EndTime;
  s.Size = std::to_string(row.Size);
  s.SessionId = row.SessionId;
  s.Level = helpers::GetJobLevel(row.Level);
  s.Type = helpers::GetJobType(row.Type);
  return s;
}

// The fields are passed by position, so this list must follow the order of utils::JobSession.
// Type, Assets and Logs are all strings, and a swap among them would still compile.
std::vector<utils::JobSession> PrepareJobSessionProcessor::ProcessJobSessions(const std::vector<jobSessionItem>& items) {
  std::vector<utils::JobSession> out;
  out.reserve(items.size());
  for (const auto& i : items)
    out.push_back({i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size, i.SessionId, i.Level, i.ExpirationAt,
                   i.Type, i.Assets, i.Logs});
  return out;
}

}  // namespace veaamV12
