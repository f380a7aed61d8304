#include "database/encrypt.h"

#include <openssl/crypto.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>

#include "utils/crypto.h"
#include "utils/json.h"

namespace database {

namespace {

// The value cipher: AES-256-GCM under the SHA-256 of the request-signing secret. Built once, then only read,
// so sealing from several workers at once is safe.
class Cipher {
 public:
  explicit Cipher(utils::crypto::GcmSealer sealer) : sealer_(std::move(sealer)) {}
  // Appends the stored text of plaintext to out; on failure out is as it was.
  utils::Status SealTo(std::string_view plaintext, std::string& out) const {
    thread_local std::string sealed;  // nonce || tag || ciphertext, reused value after value
    sealed.clear();
    if (auto st = sealer_.SealTo(plaintext, sealed); !st) return st;
    utils::crypto::Base64EncodeTo(sealed, out);
    return utils::Ok();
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
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Plaintext -> stored text for job-session values, for the life of the process. An entry never changes or
// goes once stored, so look-ups take no lock: an open-addressing table of entry pointers, each slot written
// once (empty -> entry) with a compare-and-swap. When two workers miss the same plaintext at once, the first
// store stays and the other worker takes its text, so equal values always carry the same text. Only short
// values are kept, and only up to a fixed number: the values that repeat (statuses, levels, types, policy
// names, empty texts) are short and seen early, while keeping every log text and session id would make the
// process grow with everything it ever exported.
class encryptCache {
 public:
  static constexpr size_t MaxValueSize = 256;
  static constexpr size_t MaxEntries = size_t{1} << 16;

  encryptCache() : slots_(new std::atomic<uintptr_t>[Slots]) {
    for (size_t i = 0; i < Slots; ++i) slots_[i].store(0, std::memory_order_relaxed);
  }
  ~encryptCache() {
    for (size_t i = 0; i < Slots; ++i) delete EntryOf(slots_[i].load(std::memory_order_relaxed));
  }
  encryptCache(const encryptCache&) = delete;
  encryptCache& operator=(const encryptCache&) = delete;

  // The cached text of plaintext; empty when not cached.
  std::string_view Get(std::string_view plaintext, size_t hash) const {
    for (size_t i = hash & Mask;; i = (i + 1) & Mask) {
      const uintptr_t word = slots_[i].load(std::memory_order_acquire);
      if (word == 0) return {};
      if (Matches(word, plaintext, hash)) return EntryOf(word)->stored;
    }
  }
  // Stores plaintext -> stored unless plaintext is cached already; returns the text that is cached now (empty
  // when the cache is full and plaintext is not in it).
  std::string_view Put(std::string_view plaintext, size_t hash, std::string_view stored) {
    if (plaintext.size() > MaxValueSize || Full()) return {};
    auto entry = std::make_unique<Entry>(Entry{std::string(plaintext), std::string(stored)});
    if (reinterpret_cast<uintptr_t>(entry.get()) & ~AddressMask) return {};  // no room for the tag: not kept
    const uintptr_t mine = Tag(hash) | reinterpret_cast<uintptr_t>(entry.get());
    for (size_t i = hash & Mask;; i = (i + 1) & Mask) {
      uintptr_t word = slots_[i].load(std::memory_order_acquire);
      if (word == 0) {
        if (slots_[i].compare_exchange_strong(word, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
          size_.fetch_add(1, std::memory_order_relaxed);
          return entry.release()->stored;
        }
        // Another store took this slot first: word now holds its entry.
      }
      if (Matches(word, plaintext, hash)) return EntryOf(word)->stored;
    }
  }
  bool Full() const { return size_.load(std::memory_order_relaxed) >= MaxEntries; }

 private:
  struct Entry {
    std::string plain, stored;
  };
  // Twice the entries, so probes stay short; a few stores racing past the limit still find room.
  static constexpr size_t Slots = 2 * MaxEntries;
  static constexpr size_t Mask = Slots - 1;
  // A slot holds the entry's address in the low 48 bits and 16 bits of its hash above them, so that most
  // slots of other plaintexts are passed over without reading their entry.
  static constexpr int TagShift = 48;
  static constexpr uintptr_t AddressMask = (uintptr_t{1} << TagShift) - 1;
  static uintptr_t Tag(size_t hash) { return static_cast<uintptr_t>(hash >> TagShift) << TagShift; }
  static Entry* EntryOf(uintptr_t word) { return reinterpret_cast<Entry*>(word & AddressMask); }
  static bool Matches(uintptr_t word, std::string_view plaintext, size_t hash) {
    return (word & ~AddressMask) == Tag(hash) && EntryOf(word)->plain == plaintext;
  }

  std::unique_ptr<std::atomic<uintptr_t>[]> slots_;
  std::atomic<size_t> size_{0};
};

encryptCache encCache;

std::string_view Decimal(int64_t v, char (&buf)[24]) {
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

// The central server reads every value as text: bytes that are not UTF-8 (a product's catalogue may hold any)
// become U+FFFD before sealing. Valid text, nearly all of it, is sealed as it is, without a copy.
std::string_view AsText(std::string_view plain, std::string& holder) {
  if (utils::json::IsValidUtf8(plain)) return plain;
  holder = utils::json::ToValidUtf8(plain);
  return holder;
}

}  // namespace

utils::Status encryptTo(std::string_view data, std::string_view key, std::string& out) {
  auto c = initCipher(key);
  if (!c) return utils::Fail(c.error());
  return (*c)->SealTo(data, out);
}

utils::Status encryptWithCacheTo(std::string_view data, std::string_view key, std::string& out) {
  if (data.size() > encryptCache::MaxValueSize) return encryptTo(data, key, out);
  const size_t hash = TextHash{}(data);
  if (std::string_view cached = encCache.Get(data, hash); !cached.empty()) {
    out += cached;
    return utils::Ok();
  }
  const size_t start = out.size();
  if (auto st = encryptTo(data, key, out); !st) return st;
  const std::string_view mine = std::string_view(out).substr(start);
  const std::string_view cached = encCache.Put(data, hash, mine);
  if (!cached.empty() && cached != mine) {
    // Another worker stored this plaintext first: use its text, so that equal values stay byte-identical.
    out.resize(start);
    out += cached;
  }
  return utils::Ok();
}

utils::Result<std::string> encrypt(std::string_view data, std::string_view key) {
  std::string out;
  if (auto st = encryptTo(data, key, out); !st) return utils::Fail(st.error());
  return out;
}

utils::Result<std::string> encryptWithCache(std::string_view data, std::string_view key) {
  std::string out;
  if (auto st = encryptWithCacheTo(data, key, out); !st) return utils::Fail(st.error());
  return out;
}

// Fields are sealed one after another by the worker that holds the record: the records themselves are spread
// over all processors, which keeps every core busy without a task per field.
utils::Status encryptJobTo(const utils::JobSession& job, std::string_view secret, RowValues& out) {
  char startBuf[24], endBuf[24], expirationBuf[24];
  const std::string_view fields[] = {
      job.PolicyName,
      job.Status,
      Decimal(job.StartTime, startBuf),
      Decimal(job.EndTime, endBuf),
      job.Size,
      job.SessionId,
      job.Level,
      job.ExpirationAt == 0 ? std::string_view() : Decimal(job.ExpirationAt, expirationBuf),
      job.Type,
      job.Assets,
      job.Logs,
  };
  std::string holder;
  for (std::string_view f : fields) {
    if (auto st = encryptWithCacheTo(AsText(f, holder), secret, out.text); !st) return st;
    out.EndValue();
  }
  return utils::Ok();
}

utils::Status encryptPolicyTo(const utils::Policy& policy, std::string_view secret, RowValues& out) {
  std::string holder;
  for (std::string_view f : {std::string_view(policy.PolicyName), std::string_view(policy.AssetName)}) {
    if (auto st = encryptTo(AsText(f, holder), secret, out.text); !st) return st;
    out.EndValue();
  }
  return utils::Ok();
}

utils::Status encryptEvidenceTo(const utils::RestoreEvidence& evidence, std::string_view secret, RowValues& out) {
  char startBuf[24], endBuf[24];
  const std::string_view fields[] = {evidence.SessionId, Decimal(evidence.StartTime, startBuf),
                                     Decimal(evidence.EndTime, endBuf), evidence.Status, evidence.Size};
  std::string holder;
  for (std::string_view f : fields) {
    if (auto st = encryptTo(AsText(f, holder), secret, out.text); !st) return st;
    out.EndValue();
  }
  return utils::Ok();
}

namespace {

// Runs one of the appenders above and copies its values into the row's fields, in column order.
template <typename Row, typename Record, typename Append>
utils::Result<Row> AsRow(const Record& record, std::string_view secret, Append append,
                         std::initializer_list<std::string Row::*> fields) {
  RowValues values;
  if (auto st = append(record, secret, values); !st) return utils::Fail(st.error());
  Row row;
  size_t i = 0;
  for (auto field : fields) row.*field = std::string(values.Value(i++));
  return row;
}

}  // namespace

utils::Result<encryptedJob> encryptJob(const utils::JobSession& job, std::string_view secret) {
  using R = encryptedJob;
  return AsRow<R>(job, secret, encryptJobTo,
                  {&R::policyName, &R::status, &R::startTime, &R::endTime, &R::size, &R::sessionId, &R::level,
                   &R::expirationAt, &R::typeField, &R::assets, &R::logs});
}

utils::Result<encryptedPolicy> encryptPolicy(const utils::Policy& policy, std::string_view secret) {
  using R = encryptedPolicy;
  return AsRow<R>(policy, secret, encryptPolicyTo, {&R::policyName, &R::assetName});
}

utils::Result<encryptedEvidence> encryptEvidence(const utils::RestoreEvidence& evidence, std::string_view secret) {
  using R = encryptedEvidence;
  return AsRow<R>(evidence, secret, encryptEvidenceTo,
                  {&R::sessionId, &R::startTime, &R::endTime, &R::status, &R::size});
}

}  // namespace database
