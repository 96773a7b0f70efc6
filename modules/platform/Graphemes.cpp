#include "platform/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// Between two ASCII characters there is always a boundary, except inside a CR LF pair; that spares the break
// iterator for most of what phones hold.
bool isPlainBoundary(std::string_view text, std::size_t position) {
  const auto before = static_cast<unsigned char>(text[position - 1]);
  const auto after = static_cast<unsigned char>(text[position]);
  return before < 0x80 && after < 0x80 && !(before == '\r' && after == '\n');
}

// The last boundary at or before `position`; `position` itself when the break iterator cannot be had.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t position) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return position;
  UErrorCode status = U_ZERO_ERROR;
  // Making one takes long enough to keep it: one for each thread.
  thread_local const std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (!iterator) return position;
  status = U_ZERO_ERROR;
  const std::unique_ptr<UText, TextCloser> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  ubrk_setUText(iterator.get(), utf8.get(), &status);
  if (U_FAILURE(status)) return position;
  const auto offset = static_cast<std::int32_t>(position);
  const std::int32_t boundary =
      ubrk_isBoundary(iterator.get(), offset) ? offset : ubrk_preceding(iterator.get(), offset);
  return boundary == UBRK_DONE ? 0 : static_cast<std::size_t>(boundary);
}

}  // namespace

std::string_view graphemePrefix(std::string_view text, std::size_t maxUnits) {
  const std::string_view prefix = utf16Prefix(text, maxUnits);
  if (prefix.empty() || prefix.size() == text.size() || isPlainBoundary(text, prefix.size())) return prefix;
  return text.substr(0, boundaryAtOrBefore(text, prefix.size()));
}

}  // namespace conduit::inline platform
