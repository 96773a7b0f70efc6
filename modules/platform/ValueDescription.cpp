// The text of a value in logs: the old property-list form, one element to a line, so that a record reads well and two
// runs describe the same value alike.

#include <fmt/format.h>

#include "platform/Value.h"

namespace conduit::inline platform {
namespace {

constexpr std::string_view Indentation = "    ";

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_$./:-+").find(c) != std::string_view::npos ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) return true;
  }
  return false;
}

void appendQuoted(std::string& out, std::string_view text) {
  if (!needsQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\U{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendBytes(std::string& out, const Bytes& bytes) {
  out += '<';
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index > 0 && index % 4 == 0) out += ' ';
    out += fmt::format("{:02x}", bytes[index]);
  }
  out += '>';
}

void appendIndent(std::string& out, int depth) {
  for (int level = 0; level < depth; ++level) out += Indentation;
}

void appendValue(std::string& out, const Value& value, int depth, bool nested);

void appendElements(std::string& out, const Array& elements, int depth, std::string_view open, std::string_view close) {
  out += open;
  if (elements.empty()) {
    out += close;
    return;
  }
  out += '\n';
  for (std::size_t index = 0; index < elements.size(); ++index) {
    appendIndent(out, depth + 1);
    appendValue(out, elements[index], depth + 1, true);
    out += index + 1 < elements.size() ? ",\n" : "\n";
  }
  appendIndent(out, depth);
  out += close;
}

void appendEntries(std::string& out, const Dictionary& dictionary, int depth) {
  if (dictionary.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (const auto& [key, value] : dictionary) {
    appendIndent(out, depth + 1);
    appendQuoted(out, key);
    out += " = ";
    appendValue(out, value, depth + 1, true);
    out += ";\n";
  }
  appendIndent(out, depth);
  out += '}';
}

// A text inside a collection is quoted where it could be misread; on its own it stands as it is.
void appendText(std::string& out, std::string_view text, bool nested) {
  if (nested) {
    appendQuoted(out, text);
  } else {
    out += text;
  }
}

void appendValue(std::string& out, const Value& value, int depth, bool nested) {
  switch (value.kind()) {
    case Value::Kind::Absent:
      out += "(null)";
      break;
    case Value::Kind::Null:
      out += "<null>";
      break;
    case Value::Kind::Boolean:
      out += value.boolValue() ? "1" : "0";
      break;
    case Value::Kind::Integer:
      out += fmt::format("{}", value.int64Value());
      break;
    case Value::Kind::Real:
      out += fmt::format("{}", value.realValue());
      break;
    case Value::Kind::Text:
      appendText(out, *value.text(), nested);
      break;
    case Value::Kind::Bytes:
      appendBytes(out, *value.bytes());
      break;
    case Value::Kind::URL:
      appendText(out, value.url()->absoluteString(), nested);
      break;
    case Value::Kind::Date:
      appendText(out, value.date()->description(), nested);
      break;
    case Value::Kind::TimeZone:
      appendText(out, value.timeZone()->description(), nested);
      break;
    case Value::Kind::Array:
      appendElements(out, *value.array(), depth, "(", ")");
      break;
    case Value::Kind::Set:
      appendElements(out, value.set()->members(), depth, "{(", ")}");
      break;
    case Value::Kind::Dictionary:
      appendEntries(out, *value.dictionary(), depth);
      break;
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  appendValue(out, *this, 0, false);
  return out;
}

}  // namespace conduit::inline platform
