#include "backend/synchro/engine/KeptAcceptance.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Format.h"

namespace conduit::engine {
namespace {

constexpr char SuffixesKey[] = "suffixes";
constexpr char HeldKey[] = "held";
constexpr char BatchKey[] = "batch";
constexpr char AcceptancesKey[] = "acceptances";
// Acceptances in one part: a part of this many, stored, takes some hundreds of kilobytes.
constexpr std::size_t PartSize = 1000;

template <class Member>
Dictionary toDictionary(NameMap<Member> members) {
  Dictionary::Entries entries;
  entries.reserve(members.size());
  for (auto& [name, member] : members) entries.emplace_back(name, Value(std::move(member)));
  return Dictionary::fromEntries(std::move(entries));
}

}  // namespace

KeptAcceptance::KeptAcceptance(const NameMap<std::string>& suffixes) {
  std::size_t size = 0;
  for (const auto& [identifier, suffix] : suffixes) size += identifier.size() + suffix.size() + 2;
  _suffixes.reserve(size);  // Mostly the size it takes: few names are longer than a byte can say.
  for (const auto& [identifier, suffix] : suffixes) addSuffix(identifier, suffix);
}

// Each length in seven bits a byte, the last byte first below 128: names and suffixes are short.
void KeptAcceptance::addSuffix(std::string_view identifier, std::string_view suffix) {
  for (const std::string_view text : {identifier, suffix}) {
    std::size_t length = text.size();
    for (; length >= 0x80; length >>= 7) _suffixes.push_back(static_cast<char>(0x80 | (length & 0x7f)));
    _suffixes.push_back(static_cast<char>(length));
    _suffixes.append(text);
  }
}

template <class Visit>
void KeptAcceptance::forEachSuffix(Visit visit) const {
  std::string_view rest = _suffixes;
  const auto next = [&rest] {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      length |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    const std::string_view text = rest.substr(0, length);
    rest.remove_prefix(length);
    return text;
  };
  while (!rest.empty()) {
    const std::string_view identifier = next();
    visit(identifier, next());
  }
}

NameMap<std::string> KeptAcceptance::suffixes() const {
  NameMap<std::string> suffixes;
  forEachSuffix([&](std::string_view identifier, std::string_view suffix) { suffixes.emplace(identifier, suffix); });
  return suffixes;
}

KeptAcceptance::Rare& KeptAcceptance::rare() {
  if (!_rare) _rare = std::make_unique<Rare>();
  return *_rare;
}

int KeptAcceptance::partsOf(const Value& stored) {
  return stored.kind() == Value::Kind::Integer ? std::max(stored.intValue(), 0) : 0;
}

NameMap<KeptAcceptance> KeptAcceptance::read(Value stored, const std::function<Value(int index)>& part) {
  if (stored.kind() != Value::Kind::Integer) return readWhole(std::move(stored));
  NameMap<KeptAcceptance> kept;
  // The parts are written from the first on, so the first that is missing ends them: a count that says more, as a
  // damaged one may, asks for no more than are there.
  for (int index = 0, parts = partsOf(stored); index < parts; ++index) {
    Value value = part(index);
    if (value.isAbsent()) break;
    readPart(std::move(value), kept);
  }
  return kept;
}

// One batch after another, as one value: a dictionary of acceptances with no batches, or an array of batches.
NameMap<KeptAcceptance> KeptAcceptance::readWhole(Value stored) {
  NameMap<KeptAcceptance> kept;
  int batch = 0;
  const auto readBatch = [&](Dictionary& entries, bool onItsOwn) {
    for (const std::string& key : entries.keys()) {
      if (std::optional<KeptAcceptance> acceptance = fromValue(std::move(*entries.find(key)), batch))
        kept.insert_or_assign(key, std::move(*acceptance));
      if (onItsOwn) ++batch;
    }
  };
  if (Dictionary* earlier = stored.dictionary()) readBatch(*earlier, true);
  if (Array* batches = stored.array())
    for (Value& entries : *batches) {
      if (Dictionary* dictionary = entries.dictionary()) readBatch(*dictionary, false);
      ++batch;
    }
  return kept;
}

void KeptAcceptance::readPart(Value part, NameMap<KeptAcceptance>& kept) {
  Dictionary* fields = part.dictionary();
  Value* acceptances = fields ? fields->find(AcceptancesKey) : nullptr;
  Dictionary* entries = acceptances ? acceptances->dictionary() : nullptr;
  if (!entries) return;
  // The rank among the batches stored; what a damaged part says is kept below this sync's.
  const int batch = std::clamp((*fields)[BatchKey].intValue(), 0, ThisSync - 1);
  for (const std::string& key : entries->keys())
    if (std::optional<KeptAcceptance> acceptance = fromValue(std::move(*entries->find(key)), batch))
      kept.insert_or_assign(key, std::move(*acceptance));
}

Value KeptAcceptance::store(NameMap<KeptAcceptance>&& kept, const std::function<void(int index, Value part)>& write) {
  std::map<int, std::vector<NameMap<KeptAcceptance>::iterator>> batches;
  for (auto acceptance = kept.begin(); acceptance != kept.end(); ++acceptance)
    batches[acceptance->second._batch].push_back(acceptance);
  int parts = 0;
  int rank = 0;
  for (const auto& [batch, members] : batches) {
    for (std::size_t first = 0; first < members.size(); first += PartSize) {
      const std::size_t last = std::min(members.size(), first + PartSize);
      Dictionary::Entries entries;
      entries.reserve(last - first);
      // Each one leaves the map as it is turned into its stored form, so that the two are never held side by side.
      for (std::size_t member = first; member < last; ++member) {
        auto node = kept.extract(members[member]);
        entries.emplace_back(std::move(node.key()), std::move(node.mapped()).toValue());
      }
      Dictionary part;
      part.set(BatchKey, rank);
      part.set(AcceptancesKey, Dictionary::fromEntries(std::move(entries)));
      write(parts++, std::move(part));
    }
    ++rank;
  }
  return parts;
}

// Every length within the block, and the block ends with a suffix: a damaged one would otherwise be read past its end.
bool KeptAcceptance::isWellFormed(std::string_view block) {
  std::size_t names = 0;
  while (!block.empty()) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (block.empty() || shift > 28) return false;
      const auto byte = static_cast<unsigned char>(block.front());
      block.remove_prefix(1);
      length |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    if (length > block.size()) return false;
    block.remove_prefix(length);
    ++names;
  }
  return names > 0 && names % 2 == 0;
}

std::optional<KeptAcceptance> KeptAcceptance::fromValue(Value stored, int batch) {
  KeptAcceptance kept;
  kept._batch = batch;
  if (const Bytes* block = stored.bytes()) {
    if (!isWellFormed(asChars(*block))) return std::nullopt;
    kept._suffixes = asChars(*block);
    return kept;
  }
  Dictionary* entry = stored.dictionary();
  if (!entry) return std::nullopt;
  if (Value* suffixes = entry->find(SuffixesKey); suffixes && suffixes->dictionary()) {
    // In key order, as a map would list them.
    for (const auto& [identifier, suffix] : *suffixes->dictionary())
      if (const std::string* text = suffix.text()) kept.addSuffix(identifier, *text);
    if (Value* held = entry->find(HeldKey); held && held->dictionary()) {
      Records& records = kept.rare().held.emplace();
      for (const std::string& name : held->dictionary()->keys())
        if (Dictionary* record = held->dictionary()->find(name)->dictionary())
          records.emplace(name, std::move(*record));
    }
    if (kept._suffixes.empty()) return std::nullopt;
    return kept;
  }
  if (records::GenericDataClass::renamingOfWholeAcceptance(*entry).empty()) return std::nullopt;
  kept.rare().whole = std::move(*entry);
  return kept;
}

Value KeptAcceptance::toValue() && {
  if (_rare && _rare->whole) return Value(std::move(*_rare->whole));
  // Most have only their names: the block goes as it is, which costs a copy rather than a dictionary of its names.
  if (!_rare || !_rare->held) {
    const ByteView block = asBytes(_suffixes);
    return Bytes(block.begin(), block.end());
  }
  std::size_t count = 0;
  forEachSuffix([&](std::string_view, std::string_view) { ++count; });
  Dictionary::Entries names;
  names.reserve(count);
  forEachSuffix([&](std::string_view identifier, std::string_view suffix) {
    names.emplace_back(std::string(identifier), Value(suffix));
  });
  Dictionary entry;
  entry.set(SuffixesKey, Dictionary::fromEntries(std::move(names)));
  if (_rare && _rare->held) entry.set(HeldKey, toDictionary(std::move(*_rare->held)));
  return entry;
}

NameMap<std::string> KeptAcceptance::renaming(std::string_view key) const {
  if (_rare && _rare->whole) return records::GenericDataClass::renamingOfWholeAcceptance(*_rare->whole);
  NameMap<std::string> renaming;
  forEachSuffix([&](std::string_view identifier, std::string_view suffix) {
    renaming.emplace(identifier, std::string(key).append(suffix));
  });
  return renaming;
}

void KeptAcceptance::replay(NameMap<KeptAcceptance>& kept, const Names& keys, TavoxSession& session,
                            const std::function<Records(std::string_view key)>& held) {
  // Those kept whole refer to the others by the engine's names: they go while those still hold.
  const auto isWhole = [](const KeptAcceptance& acceptance) { return acceptance._rare && acceptance._rare->whole; };
  for (const std::string& key : keys)
    if (const KeptAcceptance& acceptance = kept.at(key); isWhole(acceptance))
      records::GenericDataClass::replayWholeAcceptance(key, *acceptance._rare->whole, session);
  NameMap<std::string> renaming;
  for (const std::string& key : keys)
    if (!isWhole(kept.at(key))) renaming.merge(kept.at(key).renaming(key));
  context::safeClientRemapping(session, std::move(renaming));
  for (const std::string& key : keys) {
    KeptAcceptance& acceptance = kept.at(key);
    if (isWhole(acceptance)) continue;
    // Kept from now on: should this session not become durable either, the next one tells the same records, whatever
    // the phone sends meanwhile.
    std::optional<Records>& records = acceptance.rare().held;
    if (!records) records = held(key);
    records::GenericDataClass::acceptRenamedAsHeld(key, acceptance.suffixes(), *records, session);
  }
}

}  // namespace conduit::engine
