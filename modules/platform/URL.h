#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>

#include "platform/Export.h"

namespace conduit::inline platform {

// A link, kept as the user wrote it. Address books are full of links that no grammar accepts ("www.example.org/a b"),
// and dropping one would erase it from the phone; so any text is a URL, and only `parts` is strict. A value type.
class CONDUIT_EXPORT URL {
 public:
  // Each as it stands in the text, percent escapes included; empty when the URL has none.
  struct Parts {
    std::string scheme, user, host, path;
  };

  explicit URL(std::string text) : _text(std::move(text)) {}

  const std::string& absoluteString() const { return _text; }
  // Nothing when the text is no URI reference by RFC 3986.
  std::optional<Parts> parts() const;

  auto operator<=>(const URL&) const = default;

 private:
  std::string _text;
};

}  // namespace conduit::inline platform
