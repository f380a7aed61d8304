/*
 * Builds chained errors and renders them as text. Each wrap makes a new Error that holds its cause
 * through a shared pointer and copies the cause's kind, status and code, so callers can read those
 * from the outermost error. Location errors compose their text from the chain when asked, while
 * other errors return the stored message.
 */
#include "utils/error.h"

#include "utils/json.h"

namespace utils {

std::string Error::text() const {
  if (!location_) return message_;
  std::string shown = file_;
  if (auto pos = shown.find("imports/"); pos != std::string::npos) shown = shown.substr(pos);
  // Recursion puts the innermost place first: "boom" wrapped at a.cpp:1, then b.cpp:2, gives
  // "Error: Error: boom", "Path: a.cpp:1", "Path: b.cpp:2" on three lines.
  std::string out = cause_ ? fmt::format("Error: {}\nPath: {}:{}", cause_->text(), shown, line_)
                           : fmt::format("Path: {}:{}", shown, line_);
  if (debug_) out += "\n\nDebug Data:\n" + *debug_;
  return out;
}

bool Error::is(ErrorKind k) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == k) return true;
  return false;
}

Error Error::Location(std::optional<Error> cause, const std::source_location& at,
                      std::optional<std::string> debugJson) {
  return Location(std::move(cause), at.file_name(), static_cast<int>(at.line()), at.function_name(),
                  std::move(debugJson));
}

Error Error::Location(std::optional<Error> cause, std::string file, int line, std::string function,
                      std::optional<std::string> debugJson) {
  Error e;
  e.location_ = true;
  e.file_ = std::move(file);
  e.line_ = line;
  e.function_ = std::move(function);
  // The fields are copied before the cause is moved from.
  if (cause) {
    e.kind_ = cause->kind_;
    e.status_ = cause->status_;
    e.code_ = cause->code_;
    e.cause_ = std::make_shared<const Error>(std::move(*cause));
  }
  e.debug_ = std::move(debugJson);
  return e;
}

Error Wrapf(const Error& cause, std::string_view f) {
  std::string msg;
  try {
    // The format is known only at run time, so a malformed one throws here; the fallback joins
    // both texts and loses neither.
    msg = fmt::format(fmt::runtime(f), cause.text());
  } catch (const std::exception&) {
    msg = std::string(f) + cause.text();
  }
  return Error(std::move(msg), cause);
}

Error WrapErr(const Error& err, std::source_location at) { return Error::Location(err, at, std::nullopt); }

Status WrapErr(const Status& st, std::source_location at) {
  if (st) return st;
  return std::unexpected<Error>(WrapErr(st.error(), at));
}

std::string CutBody(std::string_view body) {
  if (body.size() <= MAX_QUOTED_BODY) return std::string(body);
  size_t keep = MAX_QUOTED_BODY;
  // Step back over continuation bytes so a character is never split.
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(body[keep]) & 0xC0) == 0x80; ++back) --keep;
  return fmt::format("{}... ({} bytes)", body.substr(0, keep), body.size());
}

namespace {

void CutTexts(nlohmann::ordered_json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    if (s.size() > MAX_QUOTED_BODY) s = CutBody(s);
  } else if (j.is_structured()) {
    // For objects this visits the values, so long keys stay whole.
    for (auto& v : j) CutTexts(v);
  }
}

}  // namespace

Error WrapErrWithDebugJson(const Error& err, nlohmann::ordered_json* debug, std::source_location at) {
  std::optional<std::string> text;
  if (debug) {
    // Shortens the texts in the caller's JSON itself, not in a copy.
    CutTexts(*debug);
    text = json::Indent(*debug);
  }
  return Error::Location(err, at, std::move(text));
}

}  // namespace utils
