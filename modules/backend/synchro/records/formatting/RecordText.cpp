#include "backend/synchro/records/formatting/RecordText.h"

#include "platform/Text.h"

namespace conduit::records {

std::string cleanedText(std::string_view text) {
  const std::string unified = replaceAll(replaceAll(text, "\r\n", "\n"), "\r", "\n");
  return std::string(trimmed(unified));
}

void cleanTextField(Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  if (!text) return;
  // Most texts are clean already: left as they are, without a copy.
  if (!text->empty() && text->find('\r') == std::string::npos && trimmed(*text).size() == text->size()) return;
  std::string cleaned = cleanedText(*text);
  record.set(key, cleaned.empty() ? Value() : Value(std::move(cleaned)));
}

bool hasText(const Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  return text && !text->empty();
}

}  // namespace conduit::records
