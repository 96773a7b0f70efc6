/*
 * Writes records as JSON and reads a JSON merge patch into changed copies of them. Printing runs
 * through toJson, which calls itself for nested values. Reading starts in readPatch, which hands
 * each record to patchRecord, and that hands each property to patchProperty, where the schema
 * decides which JSON fits. The first fault ends the reading: the result is empty and `problem`
 * says why. Dates pass through dateToText and dateFromText, which share one text form.
 */
#include "host/cli/Json.h"

#include <nlohmann/json.hpp>

#include "host/corlane/Schema.h"
#include "platform/Encoding.h"
#include "platform/Format.h"

namespace conduit::cli {
namespace {

using Json = nlohmann::ordered_json;
using corlane::AttributeKind;
using corlane::EntityDescription;

// Declared ahead because objectOf calls both overloads and both lead back to it.
Json toJson(const Value& value);
Json toJson(const Dictionary& record);

// An object from members that come once each and in key order, as a dictionary's and the records' do: appended as
// they are, for the object's own insertion reads every key before it, which made the output of many records quadratic.
template <class Members>
Json objectOf(const Members& members) {
  Json object = Json::object();
  // The ordered object is a vector of pairs underneath; appending through its Container base skips
  // the search for an equal key, so a repeated key would be written twice.
  auto& appended = object.get_ref<Json::object_t&>();
  appended.reserve(members.size());
  for (const auto& [key, member] : members) appended.Container::emplace_back(key, toJson(member));
  return object;
}

Json toJson(const Dictionary& record) { return objectOf(record); }

// Bytes, URLs, dates and time zones all become plain strings, so the JSON alone does not tell them
// from text. On the way back attributeValue needs the attribute's kind to know which is meant.
Json toJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Boolean:
      return value.boolValue();
    case Value::Kind::Integer:
      return value.int64Value();
    case Value::Kind::Real:
      return value.realValue();
    case Value::Kind::Text:
      return value.textValue();
    case Value::Kind::Bytes:
      return encodeBase64(*value.bytes());
    case Value::Kind::URL:
      return value.url()->absoluteString();
    case Value::Kind::Date:
      return dateToText(*value.date());
    case Value::Kind::Array:
    case Value::Kind::Set: {
      Json array = Json::array();
      for (const Value& element : value.elements()) array.push_back(toJson(element));
      return array;
    }
    case Value::Kind::Dictionary:
      return objectOf(value.entries());
    case Value::Kind::TimeZone:
      return value.timeZone()->name();
    // A kind without a case is written as null, which in a patch means removal.
    default:
      return nullptr;
  }
}

// A value of the attribute's kind, or nothing when the JSON is of another kind.
std::optional<Value> attributeValue(const Json& json, AttributeKind kind) {
  // A case that does not fit breaks out to the empty result at the end; text that cannot be
  // decoded as a date or base64 ends there just like JSON of the wrong type.
  switch (kind) {
    case AttributeKind::Text:
      if (json.is_string()) return Value(json.get<std::string>());
      break;
    case AttributeKind::Number:
      // Asked first because is_number is true of integers too: 3 stays an integer, 3.5 becomes a
      // real.
      if (json.is_number_integer()) return Value(json.get<std::int64_t>());
      if (json.is_number()) return Value(json.get<double>());
      break;
    case AttributeKind::Boolean:
      if (json.is_boolean()) return Value(json.get<bool>());
      break;
    case AttributeKind::Date:
      if (json.is_string())
        if (auto date = dateFromText(json.get<std::string>())) return Value(*date);
      break;
    case AttributeKind::Bytes:
      if (json.is_string())
        if (auto bytes = decodeBase64(json.get<std::string>())) return Value(std::move(*bytes));
      break;
    case AttributeKind::URL:
      if (json.is_string()) return Value(URL(json.get<std::string>()));
      break;
    case AttributeKind::Dates:
    case AttributeKind::List: {
      if (!json.is_array()) break;
      Array elements;
      for (const Json& element : json) {
        // In a list a string is read as text and anything else must be a number, so ["a", 2]
        // passes and [true] does not. An array of dates takes dates only.
        std::optional<Value> converted = kind == AttributeKind::Dates ? attributeValue(element, AttributeKind::Date)
                                         : element.is_string()        ? attributeValue(element, AttributeKind::Text)
                                                                      : attributeValue(element, AttributeKind::Number);
        // One bad element refuses the whole array; none is dropped silently.
        if (!converted) return std::nullopt;
        elements.push_back(std::move(*converted));
      }
      return Value(std::move(elements));
    }
  }
  return std::nullopt;
}

// The wording completes the "must be" of patchProperty's message.
std::string_view kindName(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Text:
      return "text";
    case AttributeKind::Number:
      return "a number";
    case AttributeKind::Boolean:
      return "true or false";
    case AttributeKind::Date:
      return "a date such as 2026-03-03T18:00:00+01:00[Europe/Paris]";
    case AttributeKind::Bytes:
      return "base64 text";
    case AttributeKind::URL:
      return "text";
    case AttributeKind::Dates:
      return "an array of dates";
    case AttributeKind::List:
      return "an array of numbers or texts";
  }
  return "";
}

// A value from the patch as a message shows it: whole when short, else its start and its length, so that the line
// stays one line whatever was pasted.
std::string shownValue(const Json& value) {
  constexpr std::size_t Shown = 60;
  // Without indentation the dump has no line breaks, and the replace handler puts a substitute for
  // broken UTF-8 where the default would throw.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= Shown) return text;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where one starts. If
  // a two-byte character fills bytes 59 and 60, the byte at 60 is a continuation, the cut becomes
  // 59 and the character is left out whole.
  std::size_t cut = Shown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // Not inside a character.
  return formatText("%@... (%d bytes)", text.substr(0, cut), static_cast<long long>(text.size()));
}

// Sets one property from the patch, or says why it cannot.
bool patchProperty(const std::string& identifier, const EntityDescription& entity, const std::string& key,
                   const Json& value, Dictionary& record, std::string& problem) {
  // Comes before the schema is asked, so a null is accepted for any key, and one the record lacks
  // changes nothing.
  if (value.is_null()) {
    record.remove(key);
    return true;
  }
  if (entity.relationship(key)) {
    // An empty array passes, as all_of holds for no elements, and leaves the relationship without
    // targets. Whether the targets exist is not asked here but in checkTargets, which can see the
    // whole patch.
    const bool texts = value.is_array() &&
                       std::all_of(value.begin(), value.end(), [](const Json& element) { return element.is_string(); });
    if (!texts) {
      problem = formatText("%@.%@: a relationship is an array of identifiers", identifier, key);
      return false;
    }
    Names targets;
    for (const Json& element : value) targets.push_back(element.get<std::string>());
    record.set(key, Value(targets));
    return true;
  }
  if (const auto* attribute = entity.attribute(key)) {
    std::optional<Value> converted = attributeValue(value, attribute->kind);
    if (!converted) {
      problem = formatText("%@.%@: %@ must be %@", identifier, key, shownValue(value), kindName(attribute->kind));
      return false;
    }
    record.set(key, std::move(*converted));
    return true;
  }
  problem = formatText("%@.%@: a %@ has no such property", identifier, key, entity.name);
  return false;
}

// RFC 7396 on one record: a null removes, anything else replaces the property.
std::optional<RecordPatch> patchRecord(const std::string& identifier, const Dictionary* current, const Json& patch,
                                       std::string& problem) {
  // No record in the result stands for a deletion. readPatch gets here with a null only for a
  // record that exists.
  if (patch.is_null()) return RecordPatch{std::nullopt, {}, false};
  if (!patch.is_object()) {
    problem = formatText("%@: a record must be an object", identifier);
    return std::nullopt;
  }
  // Starts from a copy, so properties the patch does not name keep their values and `current`
  // stays as it was. A record without a current one is new and starts empty.
  RecordPatch result{current ? *current : Dictionary{}, {}, current == nullptr};
  Dictionary& record = *result.record;
  if (const auto entity = patch.find(TavoxRecordEntityNameKey); entity != patch.end()) {
    const std::string named = entity->is_string() ? entity->get<std::string>() : std::string();
    if (!corlane::entityNamed(named)) {
      problem = formatText("%@: \"entity\" must name a known entity", identifier);
      return std::nullopt;
    }
    // Naming the entity the record already has is fine, so a record as `show` prints it may keep
    // its "entity" in a patch.
    if (current && named != entityNameOf(*current)) {
      problem = formatText("%@: a %@ cannot become a %@", identifier, entityNameOf(*current), named);
      return std::nullopt;
    }
    record.set(TavoxRecordEntityNameKey, named);
  }
  // Looked up in the merged record: the name comes from the patch for a new record and from the
  // stored one otherwise.
  const EntityDescription* entity = corlane::entityNamed(entityNameOf(record));
  if (!entity) {
    problem = formatText("%@: a new record needs \"entity\"", identifier);
    return std::nullopt;
  }
  for (const auto& [key, value] : patch.items()) {
    if (key == TavoxRecordEntityNameKey) continue;
    if (!patchProperty(identifier, *entity, key, value, record, problem)) return std::nullopt;
    // Removed keys are noted as well, since the record itself no longer shows that they were
    // touched.
    result.changed.insert(key);
  }
  return result;
}

}  // namespace

std::string dateToText(const CalendarDate& date) {
  const CivilTime local = date.local();
  std::string text = formatText("%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month, local.day, local.hour,
                                local.minute, local.second);
  const TimeZone zone = date.timeZone();
  // Without an offset or a zone the text is read back as a floating date.
  if (zone.isFloating()) return text;
  const int offset = date.offsetFromGMT();
  // The sign is taken off first, so that the division and remainder give no negative parts: -19800
  // seconds become 330 minutes, written as -05:30.
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  text += formatText("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  // A fixed offset is all there is to say; a zone of the database is named.
  if (!zone.name().starts_with("GMT+") && !zone.name().starts_with("GMT-")) text += "[" + zone.name() + "]";
  return text;
}

namespace {

// Reads the digits that `count` says from the front of `text`, as a number.
std::optional<int> takeDigits(std::string_view& text, std::size_t count) {
  // Wants exactly `count` digits, with no sign or space, and moves `text` on only when all are
  // there. The callers ask for two or four, which an int holds easily.
  if (text.size() < count) return std::nullopt;
  int number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return number;
}

// Takes the character only on a match, so callers can also use it to try for an optional part.
bool takeChar(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// The offset after the time: "Z", "+01:00", "-05:30", or none when the text goes on with something else.
std::optional<std::optional<int>> takeOffset(std::string_view& text) {
  // There are three outcomes: an empty outer value is a malformed offset, an empty inner one means
  // none was written, and a number is the offset in seconds.
  if (takeChar(text, 'Z')) return std::optional<int>(0);
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::optional<int>();
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const std::optional<int> hours = takeDigits(text, 2);
  if (!hours || !takeChar(text, ':')) return std::nullopt;
  const std::optional<int> minutes = takeDigits(text, 2);
  if (!minutes) return std::nullopt;
  // The sign covers the minutes too: -05:30 gives -(5 * 3600 + 30 * 60) = -19800.
  return std::optional<int>(sign * (*hours * 3600 + *minutes * 60));
}

}  // namespace

// Read by hand, in one pass: a pattern engine recurses on long input, and a patch comes from anyone.
std::optional<CalendarDate> dateFromText(std::string_view text) {
  CivilTime civil{};
  const std::optional<int> year = takeDigits(text, 4);
  if (!year || !takeChar(text, '-')) return std::nullopt;
  const std::optional<int> month = takeDigits(text, 2);
  if (!month || !takeChar(text, '-')) return std::nullopt;
  const std::optional<int> day = takeDigits(text, 2);
  if (!day || !takeChar(text, 'T')) return std::nullopt;
  const std::optional<int> hour = takeDigits(text, 2);
  if (!hour || !takeChar(text, ':')) return std::nullopt;
  const std::optional<int> minute = takeDigits(text, 2);
  if (!minute) return std::nullopt;
  std::optional<int> second = 0;
  // Seconds may be left out, so 18:00 means 18:00:00, but a colon must be followed by two digits.
  if (takeChar(text, ':') && !(second = takeDigits(text, 2))) return std::nullopt;
  civil = CivilTime{*year, *month, *day, *hour, *minute, *second};
  // Counting digits lets 13 pass as a month, so the values are judged before a date is built from
  // them.
  if (!civil.isValid()) return std::nullopt;
  const std::optional<std::optional<int>> offset = takeOffset(text);
  if (!offset) return std::nullopt;

  if (takeChar(text, '[')) {
    const std::size_t close = text.find(']');
    // The name must not be empty and the bracket must be the last character, so nothing can follow
    // the zone.
    if (close == 0 || close == std::string_view::npos || close + 1 != text.size()) return std::nullopt;
    const std::optional<TimeZone> zone = TimeZone::named(text.substr(0, close));
    if (!zone) return std::nullopt;
    // The zone decides the offset, and a written one only has to agree: 2026-03-03T18:00:00 in
    // Europe/Paris is at 3600 seconds, so +01:00 passes and +02:00 is refused. With no offset the
    // zone alone is enough.
    const CalendarDate date(civil, *zone);
    if (*offset && **offset != date.offsetFromGMT()) return std::nullopt;  // Offset and zone disagree.
    return date;
  }
  // Anything left over makes the text invalid rather than being ignored.
  if (!text.empty()) return std::nullopt;
  if (*offset) return CalendarDate(civil, TimeZone::fixed(**offset));
  return CalendarDate(civil, TimeZone::floating());
}

std::string recordsToJson(const Records& records) { return objectOf(records).dump(2) + "\n"; }

std::optional<Patch> readPatch(const Records& current, std::string_view text, std::string& problem) {
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    problem = formatText("the patch is not JSON: %@", error.what());
    return std::nullopt;
  }
  if (!json.is_object()) {
    problem = "the patch must be an object of records by identifier";
    return std::nullopt;
  }
  Patch patch;
  for (const auto& [identifier, value] : json.items()) {
    if (identifier.empty()) {
      problem = "a record needs an identifier";
      return std::nullopt;
    }
    const Dictionary* existing = lookUp(current, identifier);
    if (!existing && value.is_null()) continue;  // Removing what is not there changes nothing.
    std::optional<RecordPatch> record = patchRecord(identifier, existing, value, problem);
    // The records patched so far are dropped with it, so the caller gets the whole patch or none
    // of it.
    if (!record) return std::nullopt;
    patch[identifier] = std::move(*record);
  }
  return patch;
}

}  // namespace conduit::cli
