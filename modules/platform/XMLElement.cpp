#include "platform/XMLElement.h"

#include <pugixml.hpp>

#include <algorithm>

#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace conduit::inline platform {
namespace {

constexpr int MaximumDepth = 64;

// Nothing when the element lies deeper than MaximumDepth.
std::optional<XMLElement> convert(const pugi::xml_node& node, int depth) {
  if (depth > MaximumDepth) return std::nullopt;
  XMLElement element{node.name(), {}, {}, {}};
  for (const pugi::xml_attribute& attribute : node.attributes())
    element.attributes[attribute.name()] = attribute.value();
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      element.text += child.value();
    } else if (child.type() == pugi::node_element) {
      std::optional<XMLElement> converted = convert(child, depth + 1);
      if (!converted) return std::nullopt;
      element.children.push_back(std::move(*converted));
    }
  }
  return element;
}

int lineOf(ByteView document, std::ptrdiff_t offset) {
  const auto end = document.begin() + std::clamp<std::ptrdiff_t>(offset, 0, std::ptrdiff_t(document.size()));
  return 1 + int(std::count(document.begin(), end, std::uint8_t('\n')));
}

}  // namespace

std::optional<XMLElement> readXMLDocument(ByteView document, Error& error) {
  pugi::xml_document parsed;
  // Without parse_doctype the declaration is skipped as a whole; pugixml never fetches or expands external entities.
  const pugi::xml_parse_result result = parsed.load_buffer(document.data(), document.size(), pugi::parse_default);
  if (!result) {
    error = Error(PropertyListErrorDomain, PropertyListReadError,
                  {{LocalizedDescriptionKey,
                    formatText("XML error on line %d: %@", lineOf(document, result.offset), result.description())}});
    return std::nullopt;
  }
  const pugi::xml_node root = parsed.document_element();
  std::optional<XMLElement> element = root ? convert(root, 1) : std::nullopt;
  if (!element) {
    error = Error(PropertyListErrorDomain, PropertyListReadError,
                  {{LocalizedDescriptionKey, "XML document without usable root element"}});
  }
  return element;
}

}  // namespace conduit::inline platform
