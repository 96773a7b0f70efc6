#include "platform/PropertyList.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/Encoding.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

// XML 1.0 carries no other control characters, not even as references, nor the two non-characters at the end of the
// BMP; a strict reader elsewhere would refuse the whole file for one of them.
bool isCarriedByXML(std::string_view text) {
  if (!isValidUTF8(text)) return false;
  for (std::size_t position = 0; position < text.size();) {
    const char32_t character = nextCharacter(text, position);
    const bool control = character < 0x20 && character != '\t' && character != '\n' && character != '\r';
    if (control || character == 0xFFFE || character == 0xFFFF) return false;
  }
  return true;
}

std::optional<std::string> isoDate(const CalendarDate& date) {
  const CivilTime time = date.inTimeZone(TimeZone::gmt()).local();
  if (time.year < 0 || time.year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", time.year, time.month, time.day, time.hour, time.minute,
                     time.second);
}

std::optional<CalendarDate> parseISODate(std::string_view text) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ": the digits stand at fixed places.
  constexpr std::string_view Pattern = "0000-00-00T00:00:00Z";
  if (text.size() != Pattern.size()) return std::nullopt;
  for (std::size_t index = 0; index < Pattern.size(); ++index) {
    const bool digitExpected = Pattern[index] == '0';
    if (digitExpected ? !isASCIIDigit(text[index]) : text[index] != Pattern[index]) return std::nullopt;
  }
  const auto field = [&](std::size_t start, std::size_t length) { return leadingInteger(text.substr(start, length)); };
  const CivilTime time{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  if (!time.isValid()) return std::nullopt;
  return CalendarDate(time, TimeZone::gmt());
}

class Writer {
 public:
  bool write(pugi::xml_node parent, const Value& value, int depth);
  const std::string& problem() const { return _problem; }

 private:
  bool fail(std::string problem) {
    _problem = std::move(problem);
    return false;
  }
  bool writeText(pugi::xml_node parent, const char* element, std::string_view text);
  bool writeArray(pugi::xml_node parent, const Array& array, int depth);
  bool writeDictionary(pugi::xml_node parent, const Dictionary& dictionary, int depth);

  std::string _problem;
};

bool Writer::writeText(pugi::xml_node parent, const char* element, std::string_view text) {
  if (!isCarriedByXML(text)) return fail(formatText("a text holds a character that XML cannot carry: %@", text));
  parent.append_child(element).append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  return true;
}

bool Writer::writeArray(pugi::xml_node parent, const Array& array, int depth) {
  const pugi::xml_node node = parent.append_child("array");
  for (const Value& element : array)
    if (!write(node, element, depth + 1)) return false;
  return true;
}

bool Writer::writeDictionary(pugi::xml_node parent, const Dictionary& dictionary, int depth) {
  const pugi::xml_node node = parent.append_child("dict");
  for (const auto& [key, element] : dictionary)
    if (!writeText(node, "key", key) || !write(node, element, depth + 1)) return false;
  return true;
}

bool Writer::write(pugi::xml_node parent, const Value& value, int depth) {
  if (depth > PropertyListMaximumDepth) return fail("the value is nested too deeply");
  switch (value.kind()) {
    case Value::Kind::Boolean:
      parent.append_child(value.boolValue() ? "true" : "false");
      return true;
    case Value::Kind::Integer:
      return writeText(parent, "integer", std::to_string(value.int64Value()));
    case Value::Kind::Real:
      return writeText(parent, "real", fmt::format("{}", value.realValue()));
    case Value::Kind::Text:
      return writeText(parent, "string", *value.text());
    case Value::Kind::Bytes:
      return writeText(parent, "data", encodeBase64(*value.bytes()));
    case Value::Kind::Date:
      if (const auto text = isoDate(*value.date())) return writeText(parent, "date", *text);
      return fail("a date lies outside the years 0 to 9999");
    case Value::Kind::Array:
      return writeArray(parent, *value.array(), depth);
    case Value::Kind::Dictionary:
      return writeDictionary(parent, *value.dictionary(), depth);
    default:
      return fail(formatText("a property list cannot hold a %@", nameOfKind(value.kind())));
  }
}

struct StringSink : pugi::xml_writer {
  void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

// Reads the elements of a parsed document into values, and remembers where it found the first fault.
class Reader {
 public:
  explicit Reader(std::string_view xml) : _xml(xml) {}

  Value readDocument(const pugi::xml_document& document);
  Error error() const;

 private:
  Value fail(pugi::xml_node node, std::string problem);
  Value read(pugi::xml_node node, int depth);
  Value readArray(pugi::xml_node node, int depth);
  Value readDictionary(pugi::xml_node node, int depth);
  Value readScalar(pugi::xml_node node);
  std::optional<std::string> textOf(pugi::xml_node node);
  bool isIgnorable(pugi::xml_node child);

  std::string_view _xml;
  std::ptrdiff_t _offset = -1;
  std::string _problem;
};

Error readError(std::string_view xml, std::ptrdiff_t offset, std::string_view problem) {
  const std::size_t end = std::min<std::size_t>(offset < 0 ? 0 : std::size_t(offset), xml.size());
  const auto line = 1 + std::count(xml.begin(), xml.begin() + std::ptrdiff_t(end), '\n');
  return Error(PropertyListErrorDomain, PropertyListReadError,
               {{LocalizedDescriptionKey, formatText("The property list cannot be read: line %d: %@", line, problem)}});
}

Error Reader::error() const { return readError(_xml, _offset, _problem); }

Value Reader::fail(pugi::xml_node node, std::string problem) {
  if (_problem.empty()) {
    _offset = node.offset_debug();
    _problem = std::move(problem);
  }
  return {};
}

// Blanks between elements, comments and processing instructions carry nothing.
bool Reader::isIgnorable(pugi::xml_node child) {
  if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) return true;
  return child.type() == pugi::node_pcdata &&
         std::string_view(child.value()).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<std::string> Reader::textOf(pugi::xml_node node) {
  std::string text;
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    } else if (child.type() == pugi::node_element) {
      fail(child, formatText("<%@> holds an element", node.name()));
      return std::nullopt;
    }
  }
  if (!isValidUTF8(text)) {
    fail(node, "a text is not UTF-8");
    return std::nullopt;
  }
  return text;
}

Value Reader::readDocument(const pugi::xml_document& document) {
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "plist") return fail(root, "the document is no property list");
  pugi::xml_node content;
  for (const pugi::xml_node child : root.children()) {
    if (isIgnorable(child)) continue;
    if (child.type() != pugi::node_element || content) return fail(child, "<plist> holds more than one value");
    content = child;
  }
  if (!content) return fail(root, "<plist> holds no value");
  return read(content, 1);
}

Value Reader::read(pugi::xml_node node, int depth) {
  if (depth > PropertyListMaximumDepth) return fail(node, "the values are nested too deeply");
  const std::string_view name = node.name();
  if (name == "array") return readArray(node, depth);
  if (name == "dict") return readDictionary(node, depth);
  return readScalar(node);
}

Value Reader::readArray(pugi::xml_node node, int depth) {
  Array array;
  for (const pugi::xml_node child : node.children()) {
    if (isIgnorable(child)) continue;
    if (child.type() != pugi::node_element) return fail(child, "<array> holds text");
    Value element = read(child, depth + 1);
    if (element.isAbsent()) return {};
    array.push_back(std::move(element));
  }
  return array;
}

Value Reader::readDictionary(pugi::xml_node node, int depth) {
  Dictionary::Entries entries;
  std::optional<std::string> key;
  for (const pugi::xml_node child : node.children()) {
    if (isIgnorable(child)) continue;
    if (child.type() != pugi::node_element) return fail(child, "<dict> holds text");
    const bool isKey = std::string_view(child.name()) == "key";
    if (isKey == key.has_value()) return fail(child, isKey ? "a key has no value" : "a value has no key");
    if (isKey) {
      if (!(key = textOf(child))) return {};
      continue;
    }
    Value element = read(child, depth + 1);
    if (element.isAbsent()) return {};
    entries.emplace_back(std::move(*key), std::move(element));
    key.reset();
  }
  if (key) return fail(node, "the last key has no value");
  return Dictionary::fromEntries(std::move(entries));
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  text = text.substr(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  Number number{};
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (status != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

Value Reader::readScalar(pugi::xml_node node) {
  const std::string_view name = node.name();
  const std::optional<std::string> text = textOf(node);
  if (!text) return {};
  if (name == "true" || name == "false") {
    if (!text->empty()) return fail(node, formatText("<%@> holds text", name));
    return name == "true";
  }
  if (name == "string") return *text;
  if (name == "integer") {
    if (const auto number = parseNumber<std::int64_t>(*text)) return *number;
  } else if (name == "real") {
    if (const auto number = parseNumber<double>(*text)) return *number;
  } else if (name == "data") {
    if (auto bytes = decodeBase64(*text)) return std::move(*bytes);
  } else if (name == "date") {
    if (const auto date = parseISODate(trimmed(*text))) return *date;
  } else {
    return fail(node, formatText("unknown element <%@>", name));
  }
  return fail(node, formatText("<%@> cannot hold \"%@\"", name, *text));
}

}  // namespace

std::optional<std::string> propertyListText(std::string_view text) {
  if (!isCarriedByXML(text)) return std::nullopt;
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    switch (character) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\r':
        escaped += "&#13;";  // Readers turn a raw one into a line feed.
        break;
      default:
        escaped += character;
    }
  }
  return escaped;
}

std::string writePropertyList(const Value& value, Error& error) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node plist = document.append_child("plist");
  plist.append_attribute("version") = "1.0";

  Writer writer;
  if (!writer.write(plist, value, 1)) {
    error = Error(PropertyListErrorDomain, PropertyListWriteError,
                  {{LocalizedDescriptionKey, "The property list cannot be written: " + writer.problem()}});
    return {};
  }
  StringSink sink;
  document.save(sink, "\t", pugi::format_indent, pugi::encoding_utf8);
  // Readers turn a raw carriage return into a line feed; only a reference keeps it. Raw ones can only stand in text.
  return replaceAll(sink.text, "\r", "&#13;");
}

Value readPropertyList(std::string_view xml, Error& error) {
  // Without parse_doctype the parser steps over a DOCTYPE and its internal subset; it fetches nothing and expands no
  // entity of its own. Blanks are kept because they are the content of a <string>.
  constexpr unsigned Options = pugi::parse_default | pugi::parse_ws_pcdata;
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size(), Options, pugi::encoding_utf8);
  if (!parsed) {
    error = readError(xml, parsed.offset, parsed.description());
    return {};
  }
  Reader reader(xml);
  Value value = reader.readDocument(document);
  if (value.isAbsent()) error = reader.error();
  return value;
}

}  // namespace conduit::inline platform
