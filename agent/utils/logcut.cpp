/*
 * Cuts one message by a CutRule and returns it unchanged when the rule does not apply.
 */
#include "utils/logcut.h"

namespace utils {

std::string CutLogText(std::string_view message, const CutRule& rule) {
  const bool over = rule.cutAtLimit ? message.size() >= rule.limit : message.size() > rule.limit;
  if (!over) return std::string(message);
  size_t cut = std::min(rule.keep, message.size());
  // A continuation byte at cut means a split character, so cut moves back to its lead byte.
  if (rule.onCharBoundary && cut < message.size())
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  std::string out(message.substr(0, cut));
  out += rule.suffix;
  return out;
}

}  // namespace utils
