#include "platform/URL.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <string_view>

namespace conduit::inline platform {
namespace {

std::string textOf(const UriTextRangeA& range) {
  return range.first && range.afterLast ? std::string(range.first, range.afterLast) : std::string();
}

bool isInside(const char* pointer, std::string_view text) {
  return pointer >= text.data() && pointer <= text.data() + text.size();
}

// An empty host may point at a text of the library's own, not into ours.
std::string hostOf(const UriUriA& uri, std::string_view text) {
  if (!uri.hostText.first || !isInside(uri.hostText.first, text)) return {};
  const bool bracketed = uri.hostData.ip6 || uri.hostData.ipFuture.first;  // An IP literal keeps its brackets.
  return bracketed ? std::string(uri.hostText.first - 1, uri.hostText.afterLast + 1) : textOf(uri.hostText);
}

// The path as it stands: after the scheme and the authority, up to the query or the fragment. An authority holds no
// "/", so its end is the first one after its "//".
std::string pathOf(const UriUriA& uri, std::string_view text) {
  std::size_t start = uri.scheme.afterLast ? static_cast<std::size_t>(uri.scheme.afterLast - text.data()) + 1 : 0;
  std::size_t end = text.size();
  if (uri.query.first) {
    end = static_cast<std::size_t>(uri.query.first - text.data()) - 1;
  } else if (uri.fragment.first) {
    end = static_cast<std::size_t>(uri.fragment.first - text.data()) - 1;
  }
  if (text.substr(start).starts_with("//")) start = std::min(text.find('/', start + 2), end);
  return start < end ? std::string(text.substr(start, end - start)) : std::string();
}

}  // namespace

std::optional<URL::Parts> URL::parts() const {
  UriUriA uri;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriExA(&uri, _text.data(), _text.data() + _text.size(), &errorPosition) != URI_SUCCESS) {
    return std::nullopt;
  }
  Parts parts{textOf(uri.scheme), textOf(uri.userInfo), hostOf(uri, _text), pathOf(uri, _text)};
  uriFreeUriMembersA(&uri);
  return parts;
}

}  // namespace conduit::inline platform
