#include "database/encrypt.h"

#include "utils/json.h"

#include <openssl/crypto.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "utils/crypto.h"
#include "utils/json.h"

namespace database {

namespace {

// The value cipher: AES-256-GCM under the SHA-256 of the request-signing secret. Built once, then only read,
// so sealing from several workers at once is safe.
class Cipher {
 public:
  explicit Cipher(utils::crypto::GcmSealer sealer) : sealer_(std::move(sealer)) {}
  utils::Result<std::string> Seal(std::string_view plaintext) const {
    auto sealed = sealer_.Seal(plaintext);
    if (!sealed) return utils::Fail(sealed.error());
    return utils::crypto::Base64Encode(*sealed);
  }

 private:
  utils::crypto::GcmSealer sealer_;
};

std::mutex cipherMu;
std::unique_ptr<Cipher> cipherOwner;
std::atomic<const Cipher*> cipher{nullptr};

// Runs once per process (a failed attempt is not remembered, so a later call may still build it).
utils::Result<const Cipher*> initCipher(std::string_view key) {
  if (const Cipher* c = cipher.load(std::memory_order_acquire)) return c;
  std::lock_guard lk(cipherMu);
  if (const Cipher* c = cipher.load(std::memory_order_relaxed)) return c;
  // An empty secret would give a key anyone can compute; refuse rather than write a file that only looks sealed.
  if (key.empty()) return utils::Failf("failed to initialize cipher: {}", "the request-signing secret is empty");
  std::string digest = utils::crypto::Sha256(key);
  auto sealer = utils::crypto::GcmSealer::Create(digest);
  OPENSSL_cleanse(digest.data(), digest.size());
  if (!sealer) return utils::Fail(utils::Wrapf(sealer.error(), "failed to initialize cipher: {}"));
  cipherOwner = std::make_unique<Cipher>(std::move(*sealer));
  cipher.store(cipherOwner.get(), std::memory_order_release);
  return cipherOwner.get();
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Plaintext -> stored text for job-session values, for the life of the process. Look-ups share the lock,
// stores take it alone; when two workers miss the same plaintext at once, the later store stays. The map is
// split into shards, each with its own lock, so that workers storing new values rarely wait on each other.
// Only short values are kept, and only up to a fixed number: the values that repeat (statuses, levels, types,
// policy names, empty texts) are short and seen early, while keeping every log text and session id would make
// the process grow with everything it ever exported.
class encryptCache {
 public:
  static constexpr size_t MaxValueSize = 256;
  static constexpr size_t MaxEntries = size_t{1} << 16;

  std::optional<std::string> Get(std::string_view plaintext, size_t hash) const {
    const Shard& s = shards_[hash % Shards];
    std::shared_lock lk(s.mu);
    auto it = s.m.find(plaintext);
    if (it == s.m.end()) return std::nullopt;
    return it->second;
  }
  void Put(std::string_view plaintext, size_t hash, const std::string& stored) {
    if (plaintext.size() > MaxValueSize) return;
    Shard& s = shards_[hash % Shards];
    std::unique_lock lk(s.mu);
    if (s.m.size() >= MaxEntries / Shards) {
      if (auto it = s.m.find(plaintext); it != s.m.end()) it->second = stored;
      return;
    }
    s.m.insert_or_assign(std::string(plaintext), stored);
  }

 private:
  static constexpr size_t Shards = 64;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> m;
  };
  Shard shards_[Shards];
};

encryptCache encCache;

std::string Decimal(int64_t v) { return std::to_string(v); }

// The central server reads every value as text: bytes that are not UTF-8 (a product's catalogue may hold any)
// become U+FFFD before sealing. Valid text, nearly all of it, is sealed as it is, without a copy.
std::string_view AsText(std::string_view plain, std::string& holder) {
  if (utils::json::IsValidUtf8(plain)) return plain;
  holder = utils::json::ToValidUtf8(plain);
  return holder;
}

}  // namespace

utils::Result<std::string> encrypt(std::string_view data, std::string_view key) {
  auto c = initCipher(key);
  if (!c) return utils::Fail(c.error());
  return (*c)->Seal(data);
}

utils::Result<std::string> encryptWithCache(std::string_view data, std::string_view key) {
  if (data.size() > encryptCache::MaxValueSize) return encrypt(data, key);
  const size_t hash = TextHash{}(data);
  if (auto hit = encCache.Get(data, hash)) return std::move(*hit);
  auto stored = encrypt(data, key);
  if (!stored) return stored;
  encCache.Put(data, hash, *stored);
  return stored;
}

// Fields are sealed one after another by the worker that holds the record: the records themselves are spread
// over all processors, which keeps every core busy without a task per field.
utils::Result<encryptedJob> encryptJob(const utils::JobSession& job, std::string_view secret) {
  encryptedJob row;
  const std::string expiration = job.ExpirationAt == 0 ? std::string() : Decimal(job.ExpirationAt);
  struct Field {
    std::string_view plain;
    std::string* out;
  };
  const std::string start = Decimal(job.StartTime), end = Decimal(job.EndTime);
  const Field fields[] = {
      {job.PolicyName, &row.policyName}, {job.Status, &row.status},       {start, &row.startTime},
      {end, &row.endTime},               {job.Size, &row.size},           {job.SessionId, &row.sessionId},
      {job.Level, &row.level},           {expiration, &row.expirationAt}, {job.Type, &row.typeField},
      {job.Assets, &row.assets},         {job.Logs, &row.logs},
  };
  std::string holder;
  for (const Field& f : fields) {
    auto v = encryptWithCache(AsText(f.plain, holder), secret);
    if (!v) return utils::Fail(v.error());
    *f.out = std::move(*v);
  }
  return row;
}

utils::Result<encryptedPolicy> encryptPolicy(const utils::Policy& policy, std::string_view secret) {
  encryptedPolicy row;
  std::string holder;
  auto name = encrypt(AsText(policy.PolicyName, holder), secret);
  if (!name) return utils::Fail(name.error());
  auto asset = encrypt(AsText(policy.AssetName, holder), secret);
  if (!asset) return utils::Fail(asset.error());
  row.policyName = std::move(*name);
  row.assetName = std::move(*asset);
  return row;
}

utils::Result<encryptedEvidence> encryptEvidence(const utils::RestoreEvidence& evidence, std::string_view secret) {
  encryptedEvidence row;
  const std::string start = Decimal(evidence.StartTime), end = Decimal(evidence.EndTime);
  const std::pair<std::string_view, std::string*> fields[] = {
      {evidence.SessionId, &row.sessionId}, {start, &row.startTime}, {end, &row.endTime},
      {evidence.Status, &row.status},       {evidence.Size, &row.size},
  };
  std::string holder;
  for (const auto& [plain, out] : fields) {
    auto v = encrypt(AsText(plain, holder), secret);
    if (!v) return utils::Fail(v.error());
    *out = std::move(*v);
  }
  return row;
}

}  // namespace database
