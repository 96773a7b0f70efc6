/*
 * Compares two values or dictionaries recursively: arrays, sets and dictionaries are walked
 * pairwise through these same functions, so a nested date gets the strict date rule, and the
 * remaining kinds use plain equality.
 */
#include "backend/synchro/engine/SameForPhone.h"

#include <algorithm>

namespace conduit::engine {
namespace {

bool sameElements(const Array& queued, const Array& held) {
  // Giving both ends makes a length difference count, so a list never equals its own beginning.
  // Order counts too.
  return std::equal(queued.begin(), queued.end(), held.begin(), held.end(),
                    [](const Value& left, const Value& right) { return isSameForPhone(left, right); });
}

}  // namespace

bool isSameForPhone(const Value& queued, const Value& held) {
  if (queued.kind() != held.kind()) return queued == held;  // Numbers of different kinds may still be equal.
  switch (queued.kind()) {
    case Value::Kind::Date: {
      // 09:00 at GMT+1 and 08:00 at GMT are one instant, yet differ here because their offsets do.
      const CalendarDate left = *queued.date(), right = *held.date();
      return left == right && left.offsetFromGMT() == right.offsetFromGMT() &&
             left.timeZone().isFloating() == right.timeZone().isFloating();
    }
    case Value::Kind::Array:
    case Value::Kind::Set:
      return sameElements(queued.elements(), held.elements());
    case Value::Kind::Dictionary:
      return isSameForPhone(queued.entries(), held.entries());
    default:
      return queued == held;
  }
}

bool isSameForPhone(const Dictionary& queued, const Dictionary& held) {
  return std::equal(queued.begin(), queued.end(), held.begin(), held.end(), [](const auto& left, const auto& right) {
    return left.first == right.first && isSameForPhone(left.second, right.second);
  });
}

}  // namespace conduit::engine
