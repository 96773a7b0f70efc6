#include "backend/synchro/engine/KeptAcceptance.h"

#include <map>
#include <utility>

#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Format.h"

namespace conduit::engine {
namespace {

constexpr char SuffixesKey[] = "suffixes";
constexpr char HeldKey[] = "held";

template <class Member>
Dictionary toDictionary(NameMap<Member> members) {
  Dictionary::Entries entries;
  entries.reserve(members.size());
  for (auto& [name, member] : members) entries.emplace_back(name, Value(std::move(member)));
  return Dictionary::fromEntries(std::move(entries));
}

}  // namespace

NameMap<KeptAcceptance> KeptAcceptance::read(Value stored) {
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

Value KeptAcceptance::stored(NameMap<KeptAcceptance>&& kept) {
  std::map<int, Dictionary::Entries> batches;
  for (auto& [key, acceptance] : kept) {
    Dictionary::Entries& batch = batches[acceptance._batch];
    batch.emplace_back(key, std::move(acceptance).toValue());
  }
  Array stored;
  stored.reserve(batches.size());
  for (auto& [batch, entries] : batches) stored.emplace_back(Dictionary::fromEntries(std::move(entries)));
  return stored;
}

std::optional<KeptAcceptance> KeptAcceptance::fromValue(Value stored, int batch) {
  Dictionary* entry = stored.dictionary();
  if (!entry) return std::nullopt;
  KeptAcceptance kept;
  kept._batch = batch;
  if (Value* suffixes = entry->find(SuffixesKey); suffixes && suffixes->dictionary()) {
    for (const auto& [identifier, suffix] : *suffixes->dictionary())
      if (const std::string* text = suffix.text()) kept._suffixes.emplace(identifier, *text);
    if (Value* held = entry->find(HeldKey); held && held->dictionary()) {
      kept._held.emplace();
      for (const std::string& name : held->dictionary()->keys())
        if (Dictionary* record = held->dictionary()->find(name)->dictionary())
          kept._held->emplace(name, std::move(*record));
    }
    if (kept._suffixes.empty()) return std::nullopt;
    return kept;
  }
  if (records::GenericDataClass::renamingOfWholeAcceptance(*entry).empty()) return std::nullopt;
  kept._whole = std::move(*entry);
  return kept;
}

Value KeptAcceptance::toValue() && {
  if (_whole) return Value(std::move(*_whole));
  Dictionary entry{{SuffixesKey, toDictionary(std::move(_suffixes))}};
  if (_held) entry.set(HeldKey, toDictionary(std::move(*_held)));
  return entry;
}

NameMap<std::string> KeptAcceptance::renaming(std::string_view key) const {
  if (_whole) return records::GenericDataClass::renamingOfWholeAcceptance(*_whole);
  NameMap<std::string> renaming;
  for (const auto& [identifier, suffix] : _suffixes) renaming.emplace(identifier, formatText("%@%@", key, suffix));
  return renaming;
}

void KeptAcceptance::replay(NameMap<KeptAcceptance>& kept, const Names& keys, TavoxSession& session,
                            const std::function<Records(std::string_view key)>& held) {
  // Those kept whole refer to the others by the engine's names: they go while those still hold.
  for (const std::string& key : keys)
    if (const KeptAcceptance& acceptance = kept.at(key); acceptance._whole)
      records::GenericDataClass::replayWholeAcceptance(key, *acceptance._whole, session);
  NameMap<std::string> renaming;
  for (const std::string& key : keys)
    if (!kept.at(key)._whole) renaming.merge(kept.at(key).renaming(key));
  context::safeClientRemapping(session, std::move(renaming));
  for (const std::string& key : keys) {
    KeptAcceptance& acceptance = kept.at(key);
    if (acceptance._whole) continue;
    // Kept from now on: should this session not become durable either, the next one tells the same records, whatever
    // the phone sends meanwhile.
    if (!acceptance._held) acceptance._held = held(key);
    records::GenericDataClass::acceptRenamedAsHeld(key, acceptance._suffixes, *acceptance._held, session);
  }
}

}  // namespace conduit::engine
