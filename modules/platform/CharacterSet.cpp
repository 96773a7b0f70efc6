/*
 * Represents a set of characters as an ascending list of the points where membership flips, so a
 * lookup depends on whether the count of boundaries passed is odd. Constructors and factories
 * build such lists from text, ranges or ICU patterns, and combine merges two of them for united
 * and without. An odd number of boundaries means that the last run reaches the end of Unicode.
 * Touching runs are joined, because equality compares the lists themselves.
 */
#include "platform/CharacterSet.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/Archive.h"
#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

// One past the last character. It is not stored as a boundary; a run reaching it is left open
// instead.
constexpr char32_t EndOfUnicode = 0x110000;

// Keeps the characters for which `keeps(inLeft, inRight)` holds. Both lists are walked once, boundary by boundary.
template <class Rule>
std::vector<char32_t> combine(const std::vector<char32_t>& left, const std::vector<char32_t>& right, Rule keeps) {
  // Both sides start outside, so `keeps(false, false)` must be false; otherwise the stretch before
  // the first boundary would be lost.
  std::vector<char32_t> result;
  std::size_t l = 0, r = 0;
  bool inLeft = false, inRight = false, inResult = false;
  while (l < left.size() || r < right.size()) {
    const char32_t next =
        std::min(l < left.size() ? left[l] : EndOfUnicode, r < right.size() ? right[r] : EndOfUnicode);
    // Both sides must be flipped at `next` before the rule is asked. For a-b united with c-d, one
    // run ends at 'c' where the other begins; the result stays true there, and the list is just
    // 'a', 'e'.
    for (; l < left.size() && left[l] == next; ++l) inLeft = !inLeft;
    for (; r < right.size() && right[r] == next; ++r) inRight = !inRight;
    if (keeps(inLeft, inRight) != inResult) {
      result.push_back(next);
      inResult = !inResult;
    }
  }
  return result;
}

std::vector<char32_t> boundariesOf(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet set(icu::UnicodeString(pattern, -1, US_INV), status);
  std::vector<char32_t> boundaries;
  // A pattern that ICU rejects gives an empty list, hence an empty set.
  if (U_FAILURE(status)) return boundaries;
  for (int32_t index = 0; index < set.getRangeCount(); ++index) {
    boundaries.push_back(static_cast<char32_t>(set.getRangeStart(index)));
    // ICU's range end is inclusive, while a boundary is the first character outside: '0' to '9'
    // becomes 0x30, 0x3A.
    const auto end = static_cast<char32_t>(set.getRangeEnd(index)) + 1;
    if (end < EndOfUnicode) boundaries.push_back(end);
  }
  return boundaries;
}

}  // namespace

CharacterSet::CharacterSet(std::string_view characters) {
  std::vector<char32_t> members;
  for (std::size_t position = 0; position < characters.size();) members.push_back(nextCharacter(characters, position));
  std::sort(members.begin(), members.end());
  // A repeated character would look like a gap to the run tests below and split its run.
  members.erase(std::unique(members.begin(), members.end()), members.end());
  // "abcx" gives the runs a-c and x, stored as 'a', 'd', 'x', 'y'. A run of one character passes
  // both tests, and its start must be pushed before its end to keep the list ascending.
  for (std::size_t index = 0; index < members.size(); ++index) {
    const bool startsRun = index == 0 || members[index - 1] + 1 != members[index];
    const bool endsRun = index + 1 == members.size() || members[index] + 1 != members[index + 1];
    if (startsRun) _boundaries.push_back(members[index]);
    if (endsRun && members[index] + 1 < EndOfUnicode) _boundaries.push_back(members[index] + 1);
  }
}

CharacterSet CharacterSet::range(char32_t first, char32_t last) {
  CharacterSet set;
  if (first > last || first >= EndOfUnicode) return set;
  set._boundaries.push_back(first);
  // A range up to 0x10FFFF stores only its start and stays open.
  if (last + 1 < EndOfUnicode) set._boundaries.push_back(last + 1);
  return set;
}

const CharacterSet& CharacterSet::decimalDigits() {
  static const CharacterSet set = [] {
    CharacterSet digits;
    digits._boundaries = boundariesOf("[:Nd:]");
    return digits;
  }();
  return set;
}

const CharacterSet& CharacterSet::whitespace() {
  static const CharacterSet set = [] {
    CharacterSet spaces;
    spaces._boundaries = boundariesOf("[:Zs:]");
    // Tab is a control character, not in the Zs category, so it is added by hand.
    return spaces.united(range('\t', '\t'));
  }();
  return set;
}

const CharacterSet& CharacterSet::whitespaceAndNewlines() {
  // Line feed, vertical tab, form feed, carriage return, next line, and the line and paragraph separators.
  static const CharacterSet set =
      whitespace().united(range(0x0A, 0x0D)).united(range(0x85, 0x85)).united(range(0x2028, 0x2029));
  return set;
}

bool CharacterSet::contains(char32_t character) const {
  // Without this, a set whose last run is open would claim values beyond Unicode.
  if (character >= EndOfUnicode) return false;
  // Counts the boundaries at or below the character. With 'a', 'd' stored, 'c' has passed one and
  // is inside; 'd' has passed two and is outside.
  const auto after = std::upper_bound(_boundaries.begin(), _boundaries.end(), character);
  return (after - _boundaries.begin()) % 2 == 1;
}

CharacterSet CharacterSet::inverted() const {
  // An odd number of boundaries leaves the last run open to the end of Unicode, so only the start needs turning round.
  CharacterSet set = *this;
  // The list 'a', 'd' becomes 0, 'a', 'd', and inverting again removes the 0. The empty set
  // becomes the single boundary 0, which is all of Unicode.
  if (!set._boundaries.empty() && set._boundaries.front() == 0) {
    set._boundaries.erase(set._boundaries.begin());
  } else {
    set._boundaries.insert(set._boundaries.begin(), 0);
  }
  return set;
}

CharacterSet CharacterSet::united(const CharacterSet& other) const {
  CharacterSet set;
  set._boundaries = combine(_boundaries, other._boundaries, [](bool left, bool right) { return left || right; });
  return set;
}

CharacterSet CharacterSet::without(const CharacterSet& other) const {
  CharacterSet set;
  set._boundaries = combine(_boundaries, other._boundaries, [](bool left, bool right) { return left && !right; });
  return set;
}

// The archived form of a character set: its boundary list, which stays small however many characters the set holds.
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
