#include "backend/synchro/records/formatting/RecordText.h"

#include "platform/Text.h"

namespace conduit::records {

std::string cleanedText(std::string_view text) {
  const std::string unified = replaceAll(replaceAll(text, "\r\n", "\n"), "\r", "\n");
  return std::string(trimmed(unified));
}

namespace {

// No white space or line break is among these, so a text between two of them has nothing to trim.
bool isVisibleASCII(char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; }

bool needsNoTrim(const std::string& text) {
  return (isVisibleASCII(text.front()) && isVisibleASCII(text.back())) || trimmed(text).size() == text.size();
}

}  // namespace

void cleanTextField(Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  if (!text) return;
  // Most texts are clean already: left as they are, without a copy.
  if (!text->empty() && text->find('\r') == std::string::npos && needsNoTrim(*text)) return;
  std::string cleaned = cleanedText(*text);
  record.set(key, cleaned.empty() ? Value() : Value(std::move(cleaned)));
}

bool hasText(const Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  return text && !text->empty();
}

}  // namespace conduit::records
