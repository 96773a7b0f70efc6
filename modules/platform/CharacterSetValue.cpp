// The archived form of a character set: its boundary list, which stays small however many characters the set holds.
#include "platform/Archive.h"
#include "platform/CharacterSet.h"

namespace conduit::inline platform {
namespace {

constexpr char ClassName[] = "CharacterSet";
constexpr char BoundariesKey[] = "boundaries";

}  // namespace

Value CharacterSet::toValue() const {
  Array boundaries;
  boundaries.reserve(_boundaries.size());
  for (const char32_t boundary : _boundaries) boundaries.emplace_back(static_cast<std::int64_t>(boundary));
  return Dictionary{{ArchiveClassKey, ClassName}, {BoundariesKey, std::move(boundaries)}};
}

std::optional<CharacterSet> CharacterSet::fromValue(const Value& value) {
  const Value& className = value[ArchiveClassKey];
  const Array* boundaries = value[BoundariesKey].array();
  if (!className.text() || *className.text() != ClassName || !boundaries) return std::nullopt;
  CharacterSet set;
  set._boundaries.reserve(boundaries->size());
  for (const Value& boundary : *boundaries) {
    if (boundary.kind() != Value::Kind::Integer) return std::nullopt;
    const std::int64_t character = boundary.int64Value();
    // A list that is not strictly ascending inside Unicode would make membership meaningless.
    const std::int64_t previous = set._boundaries.empty() ? -1 : std::int64_t(set._boundaries.back());
    if (character <= previous || character > 0x10FFFF) return std::nullopt;
    set._boundaries.push_back(static_cast<char32_t>(character));
  }
  return set;
}

}  // namespace conduit::inline platform
