#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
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
    if (_slots.empty()) return nullptr;
    for (std::size_t slot = NameHash{}(key)&mask();; slot = (slot + 1) & mask()) {
      if (_slots[slot] == Free) return nullptr;
      const Entry& entry = at(_slots[slot] - 1);
      if (entry.key == key) return &entry;
    }
  }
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
  const Entry& at(std::size_t index) const { return _blocks[index / BlockSize][index % BlockSize]; }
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

}  // namespace conduit::corlane
