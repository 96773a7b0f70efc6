/*
 * Searches the direct children alone, not their descendants, and hands back pointers into the
 * element passed in, so a result must not outlive that element or a change to its list of
 * children.
 */
#include "backend/support/XMLAdditions.h"

#include <algorithm>

namespace conduit::inline support {

const XMLElement* elementForName(const XMLElement& element, std::string_view name) {
  const XMLElement* found = nullptr;
  for (const XMLElement& child : element.children) {
    if (child.name != name) continue;
    if (found) return nullptr;  // Several: the caller cannot know which one is meant.
    found = &child;
  }
  return found;
}

const XMLElement* firstElementForName(const XMLElement& element, std::string_view name) {
  const auto found = std::ranges::find(element.children, name, &XMLElement::name);
  return found == element.children.end() ? nullptr : &*found;
}

}  // namespace conduit::inline support
