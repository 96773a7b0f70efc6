#include "backend/synchro/records/KYVSyncStringFieldFormatter.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::records {
namespace {

const CharacterSet& lineBreaks() {
  static const CharacterSet breaks("\r\n");
  return breaks;
}

// Phone descriptions write a carriage return and a line feed as the two characters "\r" and "\n".
std::optional<CharacterSet> characterSetOf(const Value& characters, bool interpretBreaks) {
  if (!characters.text()) return std::nullopt;
  std::string text = *characters.text();
  if (interpretBreaks) interpretCRLF(text);
  return CharacterSet(text);
}

std::optional<CharacterSet> junkOf(const Dictionary& description) {
  std::optional<CharacterSet> junk = characterSetOf(description["charsToStrip"], true);
  if (std::optional<CharacterSet> kept = characterSetOf(description["charsToKeep"], false))
    junk = junk ? junk->united(kept->inverted()) : kept->inverted();
  return junk;
}

std::int32_t filteringTypeOf(const Value& constraint) {
  if (constraint == Value("perSubType")) return FilteringPerSubType;
  if (constraint == Value("global")) return FilteringMaxPerRecord;
  return FilteringNone;
}

}  // namespace

KYVSyncStringFieldFormatter::KYVSyncStringFieldFormatter(const Value& properties, std::string entityName,
                                                         std::string fieldName, KYVSyncFieldFormatterDelegate& owner)
    : _entityName(std::move(entityName)), _fieldName(std::move(fieldName)), _owner(owner) {
  // Both names come from the keys of the description's "Formatting", which can be anything.
  if (_entityName.empty() || _fieldName.empty())
    raiseInvalidArgument("a field formatting needs an entity and a field, not <%@> of <%@>", _fieldName, _entityName);
  if (!properties.dictionary())
    raiseInvalidArgument("the formatting of %@ in %@ should be a dictionary, not %@", _fieldName, _entityName,
                         properties);
  const Dictionary& description = *properties.dictionary();
  _defaultVal = description["defaultValWhenEmpty"];
  _mapping =
      KYVSyncMapping::create(description["mappings"], context::defaultValueForAttribute(_fieldName, _entityName));
  _junk = junkOf(description);
  _junkToWSP = characterSetOf(description["charsToReplaceByWSP"], true);
  _junkTrimWSP = characterSetOf(description["charsToTrimWSP"], true);
  _maxLength = description["maxLength"].intValue();

  _filteringType = filteringTypeOf(description["relationshipConstraint"]);
  if (_filteringType == FilteringMaxPerRecord) {
    _maxSubRecord = description["relationshipSize"].intValue();
    if (_maxSubRecord < 1) raiseInvalidArgument("this is absurd, fix the plist");
  }

  _thresold = description["imageThresholdSize"].intValue();
  _maxWidth = description["imageMaxWidth"].intValue();
  _maxHeight = description["imageMaxHeight"].intValue();
  if (_thresold > 0 && (_maxWidth <= 0 || _maxHeight <= 0)) {
    QVL_LOG("can't have a positive threshold and a non positive dimension.  Fix the client formatting description");
    raiseInvalidArgument(
        "can't have a positive threshold and a non positive dimension.  Fix the client formatting description");
  }
}

std::int32_t KYVSyncStringFieldFormatter::maxSubRecord() const {
  KYV_ASSERT(FilteringMaxPerRecord == _filteringType);
  return _maxSubRecord;
}

Value KYVSyncStringFieldFormatter::clean(const Value& value) const {
  if (!value.text() && !value.url())
    raiseInvalidArgument("%@ of %@ cannot be cleaned of characters: it holds %@", _fieldName, _entityName,
                         nameOfKind(value.kind()));
  std::string text = value.text() ? *value.text() : value.url()->absoluteString();
  if (_junk) FormattingMethods::removeFromString(text, *_junk);
  if (_junkToWSP) FormattingMethods::replaceFromString(text, *_junkToWSP, " ");
  trimWSP(text, _junkTrimWSP);
  if (value.text()) return text;
  URL link(std::move(text));
  return link.parts() ? Value(std::move(link)) : Value();
}

Value KYVSyncStringFieldFormatter::formatField(const Value& value, bool& rejectRecord) const {
  Value formatted = value;
  if (formatted.isAbsent()) {
    formatted = _defaultVal;  // A default is written as the phone holds it: it is not cleaned.
  } else if (_junk || _junkToWSP || _junkTrimWSP) {
    formatted = clean(formatted);
  }

  if (_mapping) {
    bool reject = false;
    formatted = _mapping->formatValue(formatted, reject);
    if (reject) {
      rejectRecord = true;
      return {};
    }
  }

  // Phones drop the spaces around a line break, so the engine's copy must not keep them either.
  if (std::string* text = formatted.text()) trimWSP(*text, lineBreaks());

  if (_maxLength > 0 && formatted.isPresent())
    formatted = _owner.truncateString(formatted, _maxLength, _fieldName, _entityName);

  if (_thresold > 0 && formatted.isPresent() && !formatted.bytes())
    raiseInvalidArgument("%@ of %@ has image limits but holds %@", _fieldName, _entityName,
                         nameOfKind(formatted.kind()));
  return formatted;
}

void KYVSyncStringFieldFormatter::trimWSP(std::string& text, const std::optional<CharacterSet>& characters) {
  if (!characters) return;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t character = nextCharacter(text, position);
    if (!characters->contains(character)) continue;
    std::size_t before = start;
    while (before > 0 && text[before - 1] == ' ') --before;
    text.erase(before, start - before);
    position -= start - before;
    std::size_t after = position;
    while (after < text.size() && text[after] == ' ') ++after;
    text.erase(position, after - position);
  }
}

}  // namespace conduit::records
