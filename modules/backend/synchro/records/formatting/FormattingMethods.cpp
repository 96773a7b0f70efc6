#include "backend/synchro/records/formatting/FormattingMethods.h"

#include <utility>

#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/context/ClientStorage.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::records {
namespace {

const CharacterSet& spacesAndTabs() {
  static const CharacterSet set(" \t");
  return set;
}

// The digit on the key of each capital letter, from A to Z.
constexpr char KeypadDigits[] = "22233344455566677778889999";

}  // namespace

std::unique_ptr<FormattingMethods> FormattingMethods::create(std::string_view className, const Dictionary& description,
                                                             std::string_view, const HostService* service,
                                                             const TavoxClient* client) {
  if (className != DefaultClassName) return nullptr;
  return std::make_unique<FormattingMethods>(description, service, client);
}

FormattingMethods::FormattingMethods(const Dictionary&, const HostService*, const TavoxClient* client)
    : FormattingMethods(client ? context::currentTimeZone(*client) : TimeZone::system()) {}

FormattingMethods::FormattingMethods(TimeZone phoneTimeZone)
    : _alljunk(junkCharacterSetWithString("*#")),
      _keypadJunk(junkCharacterSetWithString("p*#")),
      _phoneTimeZone(phoneTimeZone) {}

FormattingMethods::~FormattingMethods() = default;

void FormattingMethods::_setSnapShot(std::shared_ptr<const TavoxRecordSnapshot> snapshot) {
  _snapShot = std::move(snapshot);
}

const TavoxRecordSnapshot& FormattingMethods::snapshot() const {
  // Only the pull phase has a snapshot; a description that names an owner-reading step anywhere else is wrong.
  if (!_snapShot) raiseInvalidArgument("condition \"%s\" failed", "_snapShot");
  return *_snapShot;
}

void FormattingMethods::removeFromString(std::string& text, const CharacterSet& characters) {
  deleteCharactersFromSet(text, characters);
}

void FormattingMethods::replaceFromString(std::string& text, const CharacterSet& characters,
                                          std::string_view replacement) {
  replaceCharactersFromSet(text, characters, replacement, true);
}

CharacterSet FormattingMethods::junkCharacterSetWithString(std::string_view kept) {
  return CharacterSet::decimalDigits().united(CharacterSet(kept)).inverted();
}

std::string FormattingMethods::convertPhoneNameToPhoneNumber(std::string_view text) {
  std::string number(text);
  // Capital letters are single bytes in UTF-8, and no byte of a longer character looks like one.
  for (char& c : number)
    if (c >= 'A' && c <= 'Z') c = KeypadDigits[c - 'A'];
  return number;
}

std::optional<std::string> FormattingMethods::removeAllButFirstPlus(std::optional<std::string_view> text,
                                                                    const CharacterSet& junk) {
  if (!text) return std::nullopt;
  std::string number(*text);
  deleteCharactersFromSet(number, junk);
  if (text->starts_with('+')) number.insert(0, 1, '+');
  return number;
}

Records FormattingMethods::recordWithIdentifier(std::string_view identifier) const {
  return snapshot().recordsWithIdentifiers({std::string(identifier)});
}

std::optional<Dictionary> FormattingMethods::mainRecordFromRelation(const Value& relation) const {
  const Array* identifiers = relation.array();
  if (!identifiers || identifiers->size() != 1 || !identifiers->front().text()) {
    QVL_LOG("strange relation");
    return std::nullopt;
  }
  Records found = recordWithIdentifier(*identifiers->front().text());
  if (found.empty()) return std::nullopt;
  return std::move(found.begin()->second);
}

Value FormattingMethods::_catenateInvocation(Value value, const std::vector<ValueInvocation>& invocations) const {
  for (const ValueInvocation& invocation : invocations) value = invocation(std::move(value));
  return value;
}

std::optional<Dictionary> FormattingMethods::onObject(GenericDataClass& object, Dictionary subRecord,
                                                      const std::vector<SubRecordInvocation>& invocations) const {
  QVL_LOG("here");
  std::optional<Dictionary> current = std::move(subRecord);
  for (const SubRecordInvocation& invocation : invocations) {
    current = invocation(object, std::move(*current));
    if (!current) break;
  }
  return current;
}

Value FormattingMethods::mapString(const Value& value, const Value& map) const {
  const std::string* key = value.text();
  if (!key || !map.dictionary()) return value;
  const Value& mapped = (*map.dictionary())[*key];
  return mapped.isPresent() ? mapped : value;
}

Value FormattingMethods::maxLength(const Value& value, int length, const Value& modifiers) const {
  if (const URL* url = value.url()) {
    // Links are cut on their text, and the modifiers, which count line breaks, do not apply to them.
    if (utf16Length(url->absoluteString()) <= static_cast<std::size_t>(std::max(length, 0))) return value;
    std::optional<std::string> cut = kyv_truncationToMaxLength(url->absoluteString(), length);
    return cut ? Value(URL(std::move(*cut))) : Value();
  }
  const std::string* text = value.text();
  if (!text) return value;
  const Array noModifiers;
  const Array& list = modifiers.array() ? *modifiers.array() : noModifiers;
  return Value(kyv_truncationToMaxLength(*text, length, list));
}

Value FormattingMethods::maxLength(const Value& value, int length) const { return maxLength(value, length, Value()); }

Value FormattingMethods::maxLengthForVObjectPropValue(const Value& value, int length) const {
  static const Value lineFeedsCountTwice(Array{Value(Dictionary{{"stringModifier", "\n"}, {"lengthModifier", -1}})});
  return maxLength(value, length, lineFeedsCountTwice);
}

Value FormattingMethods::ensureNotEmpty(const Value& value) const {
  const std::string* text = value.text();
  return text && !text->empty() ? value : Value("-");
}

Value FormattingMethods::removeBadCharactersFromString(const Value& value, const Value& keepCharactersFromList) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(
      kyv_stringByRemovingCharactersFromSet(*text, CharacterSet(keepCharactersFromList.textValue()).inverted()));
}

Value FormattingMethods::replaceWhiteSpaceByHyphen(const Value& value) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(kyv_stringByReplacingCharactersFromSet(*text, spacesAndTabs(), "-", true));
}

Value FormattingMethods::removeWhiteSpace(const Value& value) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(kyv_stringByRemovingCharactersFromSet(*text, spacesAndTabs()));
}

Value FormattingMethods::clearField(const Value&) const { return {}; }

Value FormattingMethods::setFieldToValue(const Value&, const Value& newValue) const { return newValue; }

Value FormattingMethods::setIfNotSet(const Value& value, const Value& defaultVal) const {
  return value.isPresent() ? value : defaultVal;
}

Value FormattingMethods::setStringIfNotSet(const Value& value, const Value& defaultVal) const {
  const std::string* text = value.text();
  return text && !text->empty() ? value : defaultVal;
}

Dictionary FormattingMethods::replaceFromStringValuesOfRecord(Dictionary record, const Value& target,
                                                              const Value& replacement) const {
  const std::string* wanted = target.text();
  if (!wanted || wanted->empty()) return record;  // Nothing to look for: every text would match everywhere.
  for (const std::string& key : record.keys()) {
    if (key == TavoxRecordEntityNameKey) continue;
    std::string* text = record.find(key)->text();
    if (text && text->find(*wanted) != std::string::npos) *text = replaceAll(*text, *wanted, replacement.textValue());
  }
  return record;
}

Dictionary FormattingMethods::replaceLineFeedFromStringValuesOfRecord(Dictionary record,
                                                                      const Value& replacement) const {
  return replaceFromStringValuesOfRecord(std::move(record), Value("\n"), replacement);
}

}  // namespace conduit::records
