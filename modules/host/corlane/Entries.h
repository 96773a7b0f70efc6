#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// What the workspace keeps for each record and link, by identifier. A first sync holds an entry for every record of
// a phone and for every part of each, so the entries are made small: the identifier sits inside the entry rather
// than in a text of its own, and the entries sit side by side in blocks rather than in a node each.
namespace conduit::corlane {

// An identifier held where it stands. The engine's own, a UUID of 36 characters, fits in place, as do most names
// that a phone gives; a longer one is kept apart. Viewed as text, so that whatever points into an entry sees it as
// it saw a key.
class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string_view text) { assign(text); }
  Identifier(const Identifier& other) { assign(other.view()); }
  Identifier(Identifier&& other) noexcept : Identifier() { swap(other); }
  Identifier& operator=(Identifier other) noexcept {
    swap(other);
    return *this;
  }
  Identifier& operator=(std::string_view text) { return *this = Identifier(text); }
  ~Identifier() {
    if (onHeap()) delete[] heapText();
  }

  std::string_view view() const {
    return onHeap() ? std::string_view(heapText(), heapSize()) : std::string_view(_text, _size);
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor): read as a text
  friend bool operator==(const Identifier& left, std::string_view right) { return left.view() == right; }
  friend bool operator==(const Identifier& left, const Identifier& right) { return left.view() == right.view(); }

 private:
  static constexpr std::size_t InPlace = 39;
  static constexpr std::uint8_t OnHeap = 0xFF;
  static_assert(InPlace < OnHeap && InPlace >= sizeof(char*) + sizeof(std::size_t));

  void assign(std::string_view text) {
    if (text.size() <= InPlace) {
      std::memcpy(_text, text.data(), text.size());
      _size = static_cast<std::uint8_t>(text.size());
      return;
    }
    // The text's place holds where it went and its length instead.
    char* copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    const std::size_t size = text.size();
    std::memcpy(_text, &copy, sizeof copy);
    std::memcpy(_text + sizeof copy, &size, sizeof size);
    _size = OnHeap;
  }
  // A word at a time rather than a character at a time, as the library swaps arrays: identifiers move whenever the
  // arrays that hold them in place are sorted or merged.
  void swap(Identifier& other) noexcept {
    char text[InPlace];
    std::memcpy(text, _text, InPlace);
    std::memcpy(_text, other._text, InPlace);
    std::memcpy(other._text, text, InPlace);
    std::swap(_size, other._size);
  }
  bool onHeap() const { return _size == OnHeap; }
  char* heapText() const {
    char* text = nullptr;
    std::memcpy(&text, _text, sizeof text);
    return text;
  }
  std::size_t heapSize() const {
    std::size_t size = 0;
    std::memcpy(&size, _text + sizeof(char*), sizeof size);
    return size;
  }

  char _text[InPlace] = {};
  std::uint8_t _size = 0;
};

// The hash the maps below place a text by. Made here, a word at a time, rather than taken from the library: every
// question about a record looks it up, most of them more than once, and the library's costs twice as much for an
// identifier of the engine's.
inline std::size_t hashOf(std::string_view text) {
  constexpr std::uint64_t Odd = 0x9E3779B97F4A7C15;
  constexpr std::size_t Word = sizeof(std::uint64_t);
  std::uint64_t hash = Odd ^ text.size();
  std::size_t at = 0;
  for (; at + Word < text.size(); at += Word) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    hash = (hash ^ word) * Odd;
    hash ^= hash >> 29;
  }
  // The last word is read whole, over the end of the one before it where the text is no multiple of a word, rather
  // than a character at a time: the length, mixed in first, keeps texts that share those characters apart.
  std::uint64_t tail = 0;
  if (text.size() >= Word)
    std::memcpy(&tail, text.data() + text.size() - Word, sizeof tail);
  else if (!text.empty())
    std::memcpy(&tail, text.data(), text.size());
  hash = (hash ^ tail) * Odd;
  // Every bit of the text reaches the low bits, which choose the slot, and the high ones, which tag it.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCD;
  hash ^= hash >> 33;
  return static_cast<std::size_t>(hash);
}

// The open index beneath the maps below: slots, each naming an entry by its place among them, searched from where the
// entry's hash points. Beside each slot a few bits of that hash, so that most slots of other entries are passed
// without a look at their text.
class Slots {
 public:
  static constexpr std::uint32_t Free = 0;
  // One whose entry left stays taken until the slots are made again, for those placed after it may have passed it.
  static constexpr std::uint32_t Gone = ~std::uint32_t{0};

  bool empty() const { return _places.empty(); }
  std::size_t capacity() const { return _places.size(); }
  std::uint32_t place(std::size_t slot) const { return _places[slot]; }
  void setPlace(std::size_t slot, std::uint32_t place) { _places[slot] = place; }
  // Whether one more beside the `used` slots keeps them at most five eighths full: a text that is missing, as most are
  // when first asked, is then soon known to be.
  bool hasRoom(std::size_t used) const { return (used + 1) * 8 <= capacity() * 5; }

  // The slot of the entry that `matches`, among those of this hash.
  template <class Matches>
  std::optional<std::size_t> find(std::size_t hash, Matches matches) const {
    if (empty()) return std::nullopt;
    const std::uint8_t tag = tagOf(hash);
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      if (_places[slot] == Free) return std::nullopt;
      if (_tags[slot] == tag && _places[slot] != Gone && matches(_places[slot])) return slot;
    }
  }
  // Takes the first slot open to this hash, one left by a gone entry included; true if it was free.
  bool add(std::size_t hash, std::uint32_t place) {
    std::size_t slot = hash & mask();
    while (_places[slot] != Free && _places[slot] != Gone) slot = (slot + 1) & mask();
    const bool wasFree = _places[slot] == Free;
    _places[slot] = place;
    _tags[slot] = tagOf(hash);
    return wasFree;
  }
  // All free, `capacity` of them: a power of two.
  void reset(std::size_t capacity) {
    _places.assign(capacity, Free);
    _tags.assign(capacity, 0);
  }
  void clear() {
    _places.clear();
    _tags.clear();
  }

 private:
  static std::uint8_t tagOf(std::size_t hash) { return static_cast<std::uint8_t>(hash >> (8 * sizeof hash - 8)); }
  std::size_t mask() const { return _places.size() - 1; }

  std::vector<std::uint32_t> _places;
  std::vector<std::uint8_t> _tags;
};

// Entries by identifier, each staying where it was made until `clear`, so that others may point at an entry or its
// identifier. Nothing is taken out one at a time: an entry that goes says so in its own value. Not in any order.
template <class T>
class IdentifierMap {
 public:
  struct Entry {
    Identifier key;
    T value;
  };

  IdentifierMap() = default;
  IdentifierMap(const IdentifierMap&) = delete;
  IdentifierMap& operator=(const IdentifierMap&) = delete;

  std::size_t size() const { return _size; }
  bool contains(std::string_view key) const { return indexOf(key).has_value(); }
  T* find(std::string_view key) {
    Entry* entry = findEntry(key);
    return entry ? &entry->value : nullptr;
  }
  Entry* findEntry(std::string_view key) {
    const std::optional<std::uint32_t> index = indexOf(key);
    return index ? &at(*index) : nullptr;
  }
  // Where the entry stands among all, from nought in the order made.
  std::optional<std::uint32_t> indexOf(std::string_view key) const {
    const auto slot = _slots.find(hashOf(key), [&](std::uint32_t place) { return at(place - 1).key == key; });
    if (!slot) return std::nullopt;
    return _slots.place(*slot) - 1;
  }
  const Entry& at(std::size_t index) const { return _blocks[index / BlockSize][index % BlockSize]; }
  Entry& at(std::size_t index) { return _blocks[index / BlockSize][index % BlockSize]; }
  // The entry under the key, made from `made` if there is none.
  template <class... Arguments>
  Entry& tryEmplace(std::string_view key, Arguments&&... made) {
    if (Entry* found = findEntry(key)) return *found;
    return add(key, T{std::forward<Arguments>(made)...});
  }
  // For a key known to be missing.
  Entry& add(std::string_view key, T value) {
    if (!_slots.hasRoom(_size)) grow();
    if (_size % BlockSize == 0) _blocks.emplace_back().reserve(BlockSize);
    // Reserved whole, the block never moves what it holds.
    Entry& entry = _blocks.back().emplace_back(Entry{Identifier(key), std::move(value)});
    _slots.add(hashOf(key), static_cast<std::uint32_t>(++_size));
    return entry;
  }
  void clear() {
    _blocks.clear();
    _slots.clear();
    _size = 0;
  }

  template <class Block, class Value>
  class Iterator {
   public:
    Iterator(Block* blocks, std::size_t index) : _blocks(blocks), _index(index) {}
    Value& operator*() const { return _blocks[_index / BlockSize][_index % BlockSize]; }
    Value* operator->() const { return &**this; }
    Iterator& operator++() {
      ++_index;
      return *this;
    }
    bool operator==(const Iterator& other) const { return _index == other._index; }

   private:
    Block* _blocks;
    std::size_t _index;
  };
  using iterator = Iterator<std::vector<Entry>, Entry>;
  using const_iterator = Iterator<const std::vector<Entry>, const Entry>;
  iterator begin() { return {_blocks.data(), 0}; }
  iterator end() { return {_blocks.data(), _size}; }
  const_iterator begin() const { return {_blocks.data(), 0}; }
  const_iterator end() const { return {_blocks.data(), _size}; }

 private:
  // A few thousand bytes a block: small enough to take the room that the pushes free as they are applied, which a
  // larger block, made at the same time, would leave unused beside it.
  static constexpr std::size_t BlockSize = 16;

  // A slot holds one more than the index of its entry, so that nought is free.
  void grow() {
    _slots.reset(_slots.empty() ? 16 : _slots.capacity() * 2);
    for (std::size_t index = 0; index < _size; ++index)
      _slots.add(hashOf(at(index).key), static_cast<std::uint32_t>(index + 1));
  }

  std::vector<std::vector<Entry>> _blocks;
  Slots _slots;
  std::size_t _size = 0;
};

// Entries of a map found by a text that each holds as its own, as a link holds its name, so that the text is kept in
// the entry alone. An entry's text must not change while it is listed; one text lists one entry at most.
template <class T, class TextOf>
class IndexByText {
 public:
  explicit IndexByText(const IdentifierMap<T>& entries) : _entries(entries) {}
  IndexByText(const IndexByText&) = delete;
  IndexByText& operator=(const IndexByText&) = delete;

  const typename IdentifierMap<T>::Entry* find(std::string_view text) const {
    const std::optional<std::size_t> slot = slotOf(text);
    return slot ? &_entries.at(_slots.place(*slot) - 1) : nullptr;
  }
  // Lists the entry at `index` under its text, in place of any listed under that text before.
  void insert(std::uint32_t index) {
    const std::string_view text = textAt(index + 1);
    if (const std::optional<std::size_t> slot = slotOf(text)) {
      _slots.setPlace(*slot, index + 1);
      return;
    }
    if (!_slots.hasRoom(_used)) rebuild();
    if (_slots.add(hashOf(text), index + 1)) ++_used;
    ++_size;
  }
  void erase(std::string_view text) {
    if (const std::optional<std::size_t> slot = slotOf(text)) {
      _slots.setPlace(*slot, Slots::Gone);
      --_size;
    }
  }
  void clear() {
    _slots.clear();
    _size = _used = 0;
  }

 private:
  // A slot holds one more than the index of its entry.
  std::string_view textAt(std::uint32_t place) const { return TextOf{}(_entries.at(place - 1).value); }
  std::optional<std::size_t> slotOf(std::string_view text) const {
    return _slots.find(hashOf(text), [&](std::uint32_t place) { return textAt(place) == text; });
  }
  // Sized for those still listed, with room for as many again, and without the slots of those that left.
  void rebuild() {
    std::vector<std::uint32_t> listed;
    listed.reserve(_size);
    for (std::size_t slot = 0; slot < _slots.capacity(); ++slot)
      if (const std::uint32_t place = _slots.place(slot); place != Slots::Free && place != Slots::Gone)
        listed.push_back(place);
    std::size_t capacity = 16;
    while ((listed.size() + 1) * 2 * 8 > capacity * 5) capacity *= 2;
    _slots.reset(capacity);
    for (const std::uint32_t place : listed) _slots.add(hashOf(textAt(place)), place);
    _used = _size = listed.size();
  }

  const IdentifierMap<T>& _entries;
  Slots _slots;
  std::size_t _size = 0;  // Listed.
  std::size_t _used = 0;  // Listed, or left since the last rebuild.
};

}  // namespace conduit::corlane
