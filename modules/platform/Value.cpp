#include "platform/Value.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

const Value& absentValue() {
  static const Value absent;
  return absent;
}

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

const Array& emptyArray() {
  static const Array empty;
  return empty;
}

const Dictionary& emptyDictionary() {
  static const Dictionary empty;
  return empty;
}

// In the order the keys are kept, that of their characters taken as unsigned. A record's keys mostly differ in their
// first character, so that one is looked at before the rest are compared: every question asked of a record looks up
// a key, and the library's comparison costs a call for each step of the search.
// An object rather than a function, so that the search takes it in rather than calling it at each step.
constexpr auto keyIsBefore = [](const Dictionary::Entry& entry, std::string_view key) {
  const std::string& held = entry.first;
  if (!held.empty() && !key.empty() && held.front() != key.front())
    return static_cast<unsigned char>(held.front()) < static_cast<unsigned char>(key.front());
  return held < key;
};

// Stable. A record's few entries are sorted in place: the library's stable sort takes a buffer for any number.
void sortByKey(Dictionary::Entries& entries) {
  constexpr std::size_t SortedInPlace = 32;
  if (entries.size() > SortedInPlace) {
    std::stable_sort(entries.begin(), entries.end(), [](const Dictionary::Entry& left, const Dictionary::Entry& right) {
      return left.first < right.first;
    });
    return;
  }
  for (std::size_t sorted = 1; sorted < entries.size(); ++sorted) {
    if (!(entries[sorted].first < entries[sorted - 1].first)) continue;
    Dictionary::Entry moving = std::move(entries[sorted]);
    std::size_t place = sorted;
    for (; place > 0 && moving.first < entries[place - 1].first; --place)
      entries[place] = std::move(entries[place - 1]);
    entries[place] = std::move(moving);
  }
}

}  // namespace

// ---- Set

// Members taken from a set of names come in order, each once: they are only checked, as a sort would still compare
// them all many times over.
Set::Set(Array members) : _members(std::move(members)) {
  const auto notBefore = [](const Value& left, const Value& right) { return !(left < right); };
  if (std::adjacent_find(_members.begin(), _members.end(), notBefore) == _members.end()) return;
  std::sort(_members.begin(), _members.end());
  _members.erase(std::unique(_members.begin(), _members.end()), _members.end());
}

bool Set::contains(const Value& member) const { return std::binary_search(_members.begin(), _members.end(), member); }

void Set::insert(Value member) {
  const auto place = std::lower_bound(_members.begin(), _members.end(), member);
  if (place != _members.end() && *place == member) return;
  _members.insert(place, std::move(member));
}

// ---- Dictionary

Dictionary::Dictionary() = default;
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

Dictionary::Dictionary(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

Dictionary Dictionary::fromEntries(Entries entries) {
  // Entries read from an archive or taken from another dictionary come in key order, each key once: they need no
  // sort, and a sort would still move every one of them through a buffer of its own.
  const auto notBefore = [](const Entry& left, const Entry& right) { return !(left.first < right.first); };
  if (std::adjacent_find(entries.begin(), entries.end(), notBefore) != entries.end()) {
    // A stable sort keeps equal keys in their order, so the last of them is the one to keep.
    sortByKey(entries);
    // Each run of equal keys is folded, in place, into the first entry of the run.
    auto kept = entries.begin();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (kept != entries.begin() && std::prev(kept)->first == entry->first) {
        std::prev(kept)->second = std::move(entry->second);
      } else {
        if (kept != entry) *kept = std::move(*entry);
        ++kept;
      }
    }
    entries.erase(kept, entries.end());
  }
  std::erase_if(entries, [](const Entry& entry) { return entry.second.isAbsent(); });
  Dictionary dictionary;
  dictionary._entries = std::move(entries);
  return dictionary;
}

const Value& Dictionary::operator[](std::string_view key) const {
  const auto place = std::lower_bound(_entries.begin(), _entries.end(), key, keyIsBefore);
  return place != _entries.end() && place->first == key ? place->second : absentValue();
}

bool Dictionary::contains(std::string_view key) const { return (*this)[key].isPresent(); }

Value* Dictionary::find(std::string_view key) {
  const auto place = std::lower_bound(_entries.begin(), _entries.end(), key, keyIsBefore);
  return place != _entries.end() && place->first == key ? &place->second : nullptr;
}

void Dictionary::set(std::string_view key, Value value) {
  if (value.isAbsent()) {
    remove(key);
    return;
  }
  const auto place = std::lower_bound(_entries.begin(), _entries.end(), key, keyIsBefore);
  if (place != _entries.end() && place->first == key) {
    place->second = std::move(value);
  } else {
    _entries.emplace(place, std::string(key), std::move(value));
  }
}

Value Dictionary::remove(std::string_view key) {
  const auto place = std::lower_bound(_entries.begin(), _entries.end(), key, keyIsBefore);
  if (place == _entries.end() || place->first != key) return {};
  Value removed = std::move(place->second);
  _entries.erase(place);
  return removed;
}

// Both are in key order, so they are merged in one pass rather than each entry looked up and slotted in. As with
// set, an absent value removes its key.
void Dictionary::addEntries(const Dictionary& other) {
  if (&other == this || other._entries.empty()) return;
  Entries merged;
  merged.reserve(_entries.size() + other._entries.size());
  auto ours = _entries.begin();
  for (const auto& [key, value] : other._entries) {
    for (; ours != _entries.end() && ours->first < key; ++ours) merged.push_back(std::move(*ours));
    if (ours != _entries.end() && ours->first == key) ++ours;  // Replaced, or removed.
    if (value.isPresent()) merged.emplace_back(key, value);
  }
  std::move(ours, _entries.end(), std::back_inserter(merged));
  _entries = std::move(merged);
}

Array& Dictionary::arrayAt(std::string_view key) {
  Value* value = find(key);
  if (!value) {
    set(key, Array{});
    value = find(key);
  } else if (!value->array()) {
    *value = Array{};
  }
  return *value->array();
}

Names Dictionary::keys() const {
  Names keys;
  keys.reserve(_entries.size());
  for (const auto& entry : _entries) keys.push_back(entry.first);
  return keys;
}

bool Dictionary::operator==(const Dictionary& other) const { return _entries == other._entries; }

// ---- Value: making and copying

Value::Value() noexcept = default;
Value Value::null() {
  Value value;
  value._data.emplace<Null>();
  return value;
}
Value::Value(const char* text) : _data(std::in_place_type<std::string>, text ? text : "") {}
Value::Value(std::string_view text) : _data(std::in_place_type<std::string>, text) {}
Value::Value(std::string text) : _data(std::in_place_type<std::string>, std::move(text)) {}
Value::Value(Bytes bytes) : _data(std::move(bytes)) {}
Value::Value(URL url) : _data(std::move(url)) {}
Value::Value(CalendarDate date) : _data(date) {}
Value::Value(TimeZone zone) : _data(zone) {}
Value::Value(Array array) : _data(std::move(array)) {}
Value::Value(Set set) : _data(std::move(set)) {}
Value::Value(Dictionary dictionary) : _data(std::move(dictionary)) {}
Value::Value(const Names& names) : _data(std::in_place_type<Array>, names.begin(), names.end()) {}
Value::Value(const NameSet& names) : _data(std::in_place_type<Set>, Array(names.begin(), names.end())) {}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value::~Value() = default;

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);  // Before the old content, which may hold `other`, goes.
    _data = std::move(copy._data);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    auto taken = std::move(other._data);  // `other` may live inside the old content.
    _data = std::move(taken);
  }
  return *this;
}

std::optional<CalendarDate> Value::date() const {
  if (const auto* date = std::get_if<CalendarDate>(&_data)) return *date;
  return std::nullopt;
}

std::optional<TimeZone> Value::timeZone() const {
  if (const auto* zone = std::get_if<TimeZone>(&_data)) return *zone;
  return std::nullopt;
}

// ---- Value: lenient readings

namespace {

template <class Integer>
Integer saturated(double number) {
  if (std::isnan(number)) return 0;
  if (number <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
  if (number >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(number);
}

// A number too large or too small for a double, by the sign of its exponent.
double outOfRange(std::string_view number) {
  const std::size_t exponent = number.find_first_of("eE");
  const bool negative = number.starts_with('-');
  if (exponent != std::string_view::npos && number.substr(exponent + 1).starts_with('-')) return negative ? -0.0 : 0.0;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// strtod would follow the locale; a stored "1.5" must read the same everywhere.
double leadingReal(std::string_view text) {
  std::string_view number = trimmed(text);
  if (number.starts_with('+')) number.remove_prefix(1);
  double result = 0;
  const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (problem == std::errc::result_out_of_range) return outOfRange(number.substr(0, end - number.data()));
  return problem == std::errc() ? result : 0;
}

}  // namespace

bool Value::boolValue() const {
  if (const auto* flag = std::get_if<bool>(&_data)) return *flag;
  if (const auto* number = std::get_if<double>(&_data)) return *number != 0;
  if (const auto* text = this->text()) {
    const std::string_view content = trimmed(*text);
    if (!content.empty() && std::string_view("yYtT").find(content.front()) != std::string_view::npos) return true;
  }
  return int64Value() != 0;
}

int Value::intValue() const {
  const std::int64_t number = int64Value();
  return static_cast<int>(
      std::clamp<std::int64_t>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t Value::int64Value() const {
  if (const auto* flag = std::get_if<bool>(&_data)) return *flag ? 1 : 0;
  if (const auto* number = std::get_if<std::int64_t>(&_data)) return *number;
  if (const auto* number = std::get_if<double>(&_data)) return saturated<std::int64_t>(*number);
  if (const auto* text = this->text()) return leadingInteger64(*text);
  return 0;
}

double Value::realValue() const {
  if (const auto* number = std::get_if<double>(&_data)) return *number;
  if (const auto* text = this->text()) return leadingReal(*text);
  return static_cast<double>(int64Value());
}

const std::string& Value::textValue() const {
  const auto* text = this->text();
  return text ? *text : emptyText();
}

const Array& Value::elements() const {
  if (const auto* array = this->array()) return *array;
  if (const auto* set = this->set()) return set->members();
  return emptyArray();
}

const Dictionary& Value::entries() const {
  const auto* dictionary = this->dictionary();
  return dictionary ? *dictionary : emptyDictionary();
}

Names Value::names() const {
  Names names;
  for (const Value& element : elements()) {
    if (const auto* text = element.text()) names.push_back(*text);
  }
  return names;
}

// ---- Comparisons

namespace {

// Numbers share one rank, so that they compare by value whatever their kind.
int rankOf(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Boolean:
    case Value::Kind::Real:
      return static_cast<int>(Value::Kind::Integer);
    default:
      return static_cast<int>(kind);
  }
}

std::weak_ordering compareIntegerToReal(std::int64_t integer, double real) {
  // Exact, where converting either to the other's type would round.
  if (std::isnan(real)) return std::weak_ordering::less;  // NaN sorts after every number.
  if (real >= 0x1p63) return std::weak_ordering::less;
  if (real < -0x1p63) return std::weak_ordering::greater;
  const double whole = std::trunc(real);
  const auto wholePart = static_cast<std::int64_t>(whole);
  if (integer != wholePart) return integer <=> wholePart;
  const double fraction = real - whole;
  return fraction > 0   ? std::weak_ordering::less
         : fraction < 0 ? std::weak_ordering::greater
                        : std::weak_ordering::equivalent;
}

std::weak_ordering compareReals(double left, double right) {
  if (std::isnan(left) || std::isnan(right)) return std::isnan(left) <=> std::isnan(right);  // NaN sorts last.
  if (left < right) return std::weak_ordering::less;
  return left > right ? std::weak_ordering::greater : std::weak_ordering::equivalent;  // 0 and -0 are equal.
}

std::weak_ordering reversed(std::weak_ordering order) {
  if (std::is_lt(order)) return std::weak_ordering::greater;
  return std::is_gt(order) ? std::weak_ordering::less : std::weak_ordering::equivalent;
}

std::weak_ordering compareNumbers(const Value& left, const Value& right) {
  const bool leftIsReal = left.kind() == Value::Kind::Real;
  const bool rightIsReal = right.kind() == Value::Kind::Real;
  if (leftIsReal && rightIsReal) return compareReals(left.realValue(), right.realValue());
  if (leftIsReal) return reversed(compareIntegerToReal(right.int64Value(), left.realValue()));
  if (rightIsReal) return compareIntegerToReal(left.int64Value(), right.realValue());
  return left.int64Value() <=> right.int64Value();
}

std::weak_ordering compareZones(const TimeZone& left, const TimeZone& right) {
  if (left == right) return std::weak_ordering::equivalent;
  if (const auto byName = left.name() <=> right.name(); std::is_neq(byName)) return byName;
  // The floating zone reads like the system's but is another zone.
  return left.isFloating() <=> right.isFloating();
}

template <class Range>
std::weak_ordering compareRanges(const Range& left, const Range& right) {
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
}

std::weak_ordering compareEntries(const Dictionary::Entry& left, const Dictionary::Entry& right) {
  if (const auto byKey = left.first <=> right.first; std::is_neq(byKey)) return byKey;
  return left.second <=> right.second;
}

}  // namespace

std::weak_ordering operator<=>(const Value& left, const Value& right) {
  if (const auto byRank = rankOf(left.kind()) <=> rankOf(right.kind()); std::is_neq(byRank)) return byRank;
  switch (left.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
      return std::weak_ordering::equivalent;
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return compareNumbers(left, right);
    case Value::Kind::Text:
      return *left.text() <=> *right.text();
    case Value::Kind::Bytes:
      return compareRanges(*left.bytes(), *right.bytes());
    case Value::Kind::URL:
      return left.url()->absoluteString() <=> right.url()->absoluteString();
    case Value::Kind::Date:
      return *left.date() <=> *right.date();
    case Value::Kind::TimeZone:
      return compareZones(*left.timeZone(), *right.timeZone());
    case Value::Kind::Array:
      return compareRanges(*left.array(), *right.array());
    case Value::Kind::Set:
      return compareRanges(left.set()->members(), right.set()->members());
    case Value::Kind::Dictionary: {
      const Dictionary& leftEntries = *left.dictionary();
      const Dictionary& rightEntries = *right.dictionary();
      return std::lexicographical_compare_three_way(leftEntries.begin(), leftEntries.end(), rightEntries.begin(),
                                                    rightEntries.end(), compareEntries);
    }
  }
  return std::weak_ordering::equivalent;
}

bool operator==(const Value& left, const Value& right) { return std::is_eq(left <=> right); }

std::string_view nameOfKind(Value::Kind kind) {
  static constexpr std::array<std::string_view, 13> names = {"absent", "null",  "boolean",   "integer", "real",
                                                             "text",   "bytes", "URL",       "date",    "time zone",
                                                             "array",  "set",   "dictionary"};
  return names.at(static_cast<std::size_t>(kind));
}

// ---- Description

// The text of a value in logs: the old property-list form, one element to a line, so that a record reads well and two
// runs describe the same value alike.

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
