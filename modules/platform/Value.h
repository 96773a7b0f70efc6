#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bytes.h"
#include "platform/CalendarDate.h"
#include "platform/Export.h"
#include "platform/Names.h"
#include "platform/TimeZone.h"
#include "platform/URL.h"

namespace conduit::inline platform {

class Value;

// Compilers disagree on whether `Array{anArray}` nests or copies: write `Array{Value(anArray)}`.
using Array = std::vector<Value>;

// Distinct values, in ascending order.
class CONDUIT_EXPORT Set {
 public:
  Set() = default;
  explicit Set(Array members);

  bool contains(const Value& member) const;
  void insert(Value member);
  const Array& members() const { return _members; }

 private:
  Array _members;
};

// Values by text, in key order: a record, a phone description, an archive.
// It is one sorted array, which suits the few keys of a record. As with std::vector, adding or removing a key
// invalidates references into it; and thousands of keys that arrive in no order belong in a NameMap.
class CONDUIT_EXPORT Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using Entries = std::vector<Entry>;

  Dictionary();
  Dictionary(std::initializer_list<std::pair<std::string_view, Value>> entries);
  // In any order; of equal keys the last counts.
  static Dictionary fromEntries(Entries entries);
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // Absent for a key that it lacks. Never inserts.
  const Value& operator[](std::string_view key) const;
  bool contains(std::string_view key) const;
  // For changing a value in place; null for a key that it lacks.
  Value* find(std::string_view key);

  // Setting an absent value removes the key.
  void set(std::string_view key, Value value);
  // Answers what was there.
  Value remove(std::string_view key);
  template <class Predicate>  // Of key and value.
  void removeIf(Predicate predicate);
  // Each value in place, in key order; the keys stay as they are, so no search is needed to set a value back.
  template <class Function>  // Of key and value.
  void forEachValue(Function function);
  // The other's values win.
  void addEntries(const Dictionary& other);
  // The array under the key, which becomes an empty array first if it is anything else.
  Array& arrayAt(std::string_view key);

  // Room for that many keys, for one that is built key by key; and no more room than its keys take, for one kept long.
  void reserve(std::size_t count);
  void shrinkToFit();

  Names keys() const;
  bool empty() const;
  std::size_t size() const;
  Entries::const_iterator begin() const;
  Entries::const_iterator end() const;

  bool operator==(const Dictionary& other) const;

 private:
  Entries _entries;
};

// Anything a record, a phone description or an archive can hold. A copy is a deep copy.
// Values come from phones and files, so no accessor fails on a value of another kind: it answers null, nothing or zero.
// As with any value type, threads may read one Value together, but only while none changes it.
class CONDUIT_EXPORT Value {
 public:
  // Absent is "there is no value"; null is a value that stands for none inside a collection.
  enum class Kind { Absent, Null, Boolean, Integer, Real, Text, Bytes, URL, Date, TimeZone, Array, Set, Dictionary };

  Value() noexcept;
  static Value null();
  template <std::same_as<bool> Boolean>
  Value(Boolean flag) : _data(std::in_place_type<bool>, flag) {}
  template <std::integral Integer>
  Value(Integer number) requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>)
      : _data(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(number)) {}
  template <std::floating_point Real>
  Value(Real number) : _data(std::in_place_type<double>, number) {}
  Value(const char* text);
  Value(std::string_view text);
  Value(std::string text);
  Value(Bytes bytes);
  Value(URL url);
  Value(CalendarDate date);
  Value(TimeZone zone);
  Value(Array array);
  Value(Set set);
  Value(Dictionary dictionary);
  // An array, or a set, of texts.
  Value(const Names& names);
  Value(const NameSet& names);
  template <class T>
  Value(std::optional<T> value) : Value(value ? Value(std::move(*value)) : Value()) {}

  Value(const Value&);
  Value(Value&&) noexcept;
  // Safe also when the new value is a part of the old one.
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return static_cast<Kind>(_data.index()); }
  bool isAbsent() const { return kind() == Kind::Absent; }
  bool isPresent() const { return !isAbsent(); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Boolean || kind() == Kind::Integer || kind() == Kind::Real; }

  // The content if it is of that kind, else null.
  const std::string* text() const { return std::get_if<std::string>(&_data); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&_data); }
  const URL* url() const { return std::get_if<URL>(&_data); }
  const Array* array() const { return std::get_if<Array>(&_data); }
  const Set* set() const { return std::get_if<Set>(&_data); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&_data); }
  std::string* text() { return std::get_if<std::string>(&_data); }
  Array* array() { return std::get_if<Array>(&_data); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&_data); }
  // The content if it is of that kind, else nothing.
  std::optional<CalendarDate> date() const;
  std::optional<TimeZone> timeZone() const;

  // Lenient readings. A text is read by its leading number, and is true also when it begins with "y" or "t".
  bool boolValue() const;
  int intValue() const;  // Saturates, as does int64Value.
  std::int64_t int64Value() const;
  double realValue() const;
  const std::string& textValue() const;
  const Array& elements() const;  // Of an array or a set.
  const Dictionary& entries() const;
  Names names() const;  // The texts among the elements.
  const Value& operator[](std::string_view key) const { return entries()[key]; }

  // For logs. An absent value reads "(null)".
  std::string description() const;

  // Numbers compare by value whatever their kind, dates by their instant; otherwise kinds never mix.
  friend CONDUIT_EXPORT bool operator==(const Value& left, const Value& right);
  friend CONDUIT_EXPORT std::weak_ordering operator<=>(const Value& left, const Value& right);

 private:
  struct Null {};
  std::variant<std::monostate, Null, bool, std::int64_t, double, std::string, Bytes, URL, CalendarDate, TimeZone, Array,
               Set, Dictionary>
      _data;
};

// "text", "dictionary" and so on, for messages.
CONDUIT_EXPORT std::string_view nameOfKind(Value::Kind kind);

template <class Predicate>
void Dictionary::removeIf(Predicate predicate) {
  std::erase_if(_entries, [&](const Entry& entry) { return predicate(entry.first, entry.second); });
}

template <class Function>
void Dictionary::forEachValue(Function function) {
  for (Entry& entry : _entries) function(std::as_const(entry.first), entry.second);
}

inline void Dictionary::reserve(std::size_t count) { _entries.reserve(count); }
inline void Dictionary::shrinkToFit() { _entries.shrink_to_fit(); }
inline bool Dictionary::empty() const { return _entries.empty(); }
inline std::size_t Dictionary::size() const { return _entries.size(); }
inline Dictionary::Entries::const_iterator Dictionary::begin() const { return _entries.begin(); }
inline Dictionary::Entries::const_iterator Dictionary::end() const { return _entries.end(); }

}  // namespace conduit::inline platform
