#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Names.h"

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
  void swap(Identifier& other) noexcept {
    std::swap(_text, other._text);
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
  bool contains(std::string_view key) const { return findEntry(key) != nullptr; }
  T* find(std::string_view key) {
    Entry* entry = findEntry(key);
    return entry ? &entry->value : nullptr;
  }
  const Entry* findEntry(std::string_view key) const {
    const std::optional<std::uint32_t> index = indexOf(key);
    return index ? &at(*index) : nullptr;
  }
  // Where the entry stands among all, from nought in the order made.
  std::optional<std::uint32_t> indexOf(std::string_view key) const {
    if (_slots.empty()) return std::nullopt;
    for (std::size_t slot = NameHash{}(key)&mask();; slot = (slot + 1) & mask()) {
      if (_slots[slot] == Free) return std::nullopt;
      if (at(_slots[slot] - 1).key == key) return _slots[slot] - 1;
    }
  }
  const Entry& at(std::size_t index) const { return _blocks[index / BlockSize][index % BlockSize]; }
  Entry& at(std::size_t index) { return _blocks[index / BlockSize][index % BlockSize]; }
  Entry* findEntry(std::string_view key) {
    return const_cast<Entry*>(static_cast<const IdentifierMap*>(this)->findEntry(key));
  }
  // The entry under the key, made from `made` if there is none.
  template <class... Arguments>
  Entry& tryEmplace(std::string_view key, Arguments&&... made) {
    if (Entry* found = findEntry(key)) return *found;
    return add(key, T{std::forward<Arguments>(made)...});
  }
  // For a key known to be missing.
  Entry& add(std::string_view key, T value) {
    if ((_size + 1) * MaximumLoad.second > _slots.size() * MaximumLoad.first) grow();
    if (_size % BlockSize == 0) _blocks.emplace_back().reserve(BlockSize);
    // Reserved whole, the block never moves what it holds.
    Entry& entry = _blocks.back().emplace_back(Entry{Identifier(key), std::move(value)});
    place(entry.key, static_cast<std::uint32_t>(++_size));
    return entry;
  }
  T& operator[](std::string_view key) { return tryEmplace(key).value; }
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
  // A slot holds one more than the index of its entry, so that nought is free.
  static constexpr std::uint32_t Free = 0;
  static constexpr std::size_t BlockSize = 256;
  // Kept at most this full, so that a key that is missing, as most are when first asked, is soon known to be.
  static constexpr std::pair<std::size_t, std::size_t> MaximumLoad{5, 8};

  std::size_t mask() const { return _slots.size() - 1; }
  void place(std::string_view key, std::uint32_t slotValue) {
    std::size_t slot = NameHash{}(key)&mask();
    while (_slots[slot] != Free) slot = (slot + 1) & mask();
    _slots[slot] = slotValue;
  }
  void grow() {
    _slots.assign(_slots.empty() ? 16 : _slots.size() * 2, Free);
    for (std::size_t index = 0; index < _size; ++index) place(at(index).key, static_cast<std::uint32_t>(index + 1));
  }

  std::vector<std::vector<Entry>> _blocks;
  std::vector<std::uint32_t> _slots;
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
    return slot ? &_entries.at(_slots[*slot] - 1) : nullptr;
  }
  // Lists the entry at `index` under its text, in place of any listed under that text before.
  void insert(std::uint32_t index) {
    const std::string_view text = TextOf{}(_entries.at(index).value);
    if (const std::optional<std::size_t> slot = slotOf(text)) {
      _slots[*slot] = index + 1;
      return;
    }
    if ((_used + 1) * MaximumLoad.second > _slots.size() * MaximumLoad.first) rebuild();
    std::size_t slot = NameHash{}(text)&mask();
    while (_slots[slot] != Free && _slots[slot] != Gone) slot = (slot + 1) & mask();
    if (_slots[slot] == Free) ++_used;
    _slots[slot] = index + 1;
    ++_size;
  }
  void erase(std::string_view text) {
    if (const std::optional<std::size_t> slot = slotOf(text)) {
      _slots[*slot] = Gone;
      --_size;
    }
  }
  void clear() {
    _slots.clear();
    _size = _used = 0;
  }

 private:
  // A slot holds one more than the index of its entry. One whose entry left stays taken until the next rebuild, for
  // those placed after it may have passed it.
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Gone = ~std::uint32_t{0};
  static constexpr std::pair<std::size_t, std::size_t> MaximumLoad{5, 8};

  std::size_t mask() const { return _slots.size() - 1; }
  std::optional<std::size_t> slotOf(std::string_view text) const {
    if (_slots.empty()) return std::nullopt;
    for (std::size_t slot = NameHash{}(text)&mask();; slot = (slot + 1) & mask()) {
      if (_slots[slot] == Free) return std::nullopt;
      if (_slots[slot] != Gone && TextOf{}(_entries.at(_slots[slot] - 1).value) == text) return slot;
    }
  }
  // Sized for those still listed, with room to grow, and without the slots of those that left.
  void rebuild() {
    std::vector<std::uint32_t> listed;
    listed.reserve(_size);
    for (const std::uint32_t value : _slots)
      if (value != Free && value != Gone) listed.push_back(value);
    std::size_t capacity = 16;
    while ((listed.size() + 1) * MaximumLoad.second * 2 > capacity * MaximumLoad.first) capacity *= 2;
    _slots.assign(capacity, Free);
    for (const std::uint32_t value : listed) {
      std::size_t slot = NameHash{}(TextOf{}(_entries.at(value - 1).value)) & mask();
      while (_slots[slot] != Free) slot = (slot + 1) & mask();
      _slots[slot] = value;
    }
    _used = _size = listed.size();
  }

  const IdentifierMap<T>& _entries;
  std::vector<std::uint32_t> _slots;
  std::size_t _size = 0;  // Listed.
  std::size_t _used = 0;  // Listed, or left since the last rebuild.
};

}  // namespace conduit::corlane
