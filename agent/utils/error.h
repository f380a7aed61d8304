#pragma once
// The project's one error value and result type. Errors are values; nothing is thrown across modules.
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace utils {

// Kinds that callers decide on; everything else is told apart by text only.
enum class ErrorKind {
  Other,
  NoRows,        // a single-row read found nothing
  Closed,        // a handle was used after it was released
  Timeout,       // a network exchange ran out of time
  Transport,     // no HTTP exchange happened (connect, TLS, reset)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}

  // "%w": the new message already holds the cause's text; the cause stays inspectable.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), kind_(cause.kind_), status_(cause.status_), code_(cause.code_),
        cause_(std::make_shared<const Error>(cause)) {}

  static Error WithStatus(std::string message, int httpStatus) {
    Error e(std::move(message));
    e.status_ = httpStatus;
    return e;
  }
  // A service's refusal: its HTTP status and its own error code (kept through wrapping, like the status).
  static Error WithStatusCode(std::string message, int httpStatus, std::string serviceCode) {
    Error e = WithStatus(std::move(message), httpStatus);
    e.code_ = std::move(serviceCode);
    return e;
  }

  // The exact text the agent prints, logs and sends.
  std::string text() const;

  ErrorKind kind() const { return kind_; }
  std::optional<int> status() const { return status_; }
  const std::string& code() const { return code_; }  // "" unless a service named one
  const Error* cause() const { return cause_.get(); }
  bool is(ErrorKind k) const;  // this error or any cause of it

  // Location data (set by WrapErr / WrapErrWithDebug).
  bool isLocation() const { return location_; }
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& function() const { return function_; }
  const std::optional<std::string>& debugData() const { return debug_; }

  static Error Location(std::optional<Error> cause, const std::source_location& at,
                        std::optional<std::string> debugJson);
  static Error Location(std::optional<Error> cause, std::string file, int line, std::string function,
                        std::optional<std::string> debugJson);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  std::optional<int> status_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
  bool location_ = false;
  std::string file_;
  int line_ = 0;
  std::string function_;
  std::optional<std::string> debug_;
};

template <typename T = void>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// "%w" wrapping: message built from a format whose "{}" is filled with the cause's text.
Error Wrapf(const Error& cause, std::string_view formatWithOnePlaceholder);

inline Status Ok() { return {}; }

// Longest reply body quoted whole in an error text or debug data.
inline constexpr size_t MAX_QUOTED_BODY = 4096;
// A reply body (or any outside text) as an error text or debug data quotes it: up to 4 KiB, cut on a character
// boundary, then "... (N bytes)" with the body's whole length. Every error text that quotes a body uses this.
std::string CutBody(std::string_view body);

// WrapErr: none stays none; otherwise a location error naming the caller.
Error WrapErr(const Error& err, std::source_location at = std::source_location::current());
Status WrapErr(const Status& st, std::source_location at = std::source_location::current());
template <typename T>
Result<T> WrapErr(Result<T> r, std::source_location at = std::source_location::current()) {
  if (r) return r;
  return std::unexpected<Error>(WrapErr(r.error(), at));
}

// Captures the caller's place when an Error is passed to WrapErrWithDebug.
struct ErrAt {
  const Error& err;
  std::source_location at;
  ErrAt(const Error& e, std::source_location a = std::source_location::current()) : err(e), at(a) {}
};

Error WrapErrWithDebugJson(const Error& err, nlohmann::ordered_json* debug, std::source_location at);

// Debug data: none, the one value given, or the list of all values. Values convert with to_json; every text
// in them is cut by CutBody.
template <typename... Values>
Error WrapErrWithDebug(ErrAt e, const Values&... values) {
  if constexpr (sizeof...(Values) == 0) {
    return WrapErrWithDebugJson(e.err, nullptr, e.at);
  } else if constexpr (sizeof...(Values) == 1) {
    nlohmann::ordered_json j = (nlohmann::ordered_json(values), ...);
    return WrapErrWithDebugJson(e.err, &j, e.at);
  } else {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    (j.push_back(nlohmann::ordered_json(values)), ...);
    return WrapErrWithDebugJson(e.err, &j, e.at);
  }
}

}  // namespace utils
