#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/Schema.h"
#include "api/TavoxSession.h"
#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::engine {

// What the phone took under one key, kept in the record store until a later sync finds that the engine has it. A
// session cut after the phone stored the object but before it became durable takes the acceptance with it; the next
// sync tells it again.
//
// Most acceptances are confirmed at the next sync, so only the names go into the store: each record's engine
// identifier and the suffix that names it after the phone's key. What the phone holds is in the record store's entry
// for that key, as the phone acknowledged it; from there come the baselines when the acceptance is told again. Once it
// was told again, the phone may change that entry before the engine confirms; the records as they were told are then
// kept with the names. Earlier versions kept every acceptance whole, records and names, and those are still read.
//
// The acceptances of one sync became durable in one commit or not at all, so they are stored as one batch, and the
// engine is asked about one of them for all. Earlier versions kept no batches: each of theirs is a batch of its own.
// Plain value; used by the thread that owns the manager that keeps it.
class KeptAcceptance {
 public:
  static constexpr int ThisSync = std::numeric_limits<int>::max();

  KeptAcceptance() = default;
  // Taken in this sync.
  explicit KeptAcceptance(const NameMap<std::string>& suffixes);
  KeptAcceptance(const KeptAcceptance& other)
      : _suffixes(other._suffixes),
        _batch(other._batch),
        _rare(other._rare ? std::make_unique<Rare>(*other._rare) : nullptr) {}
  KeptAcceptance& operator=(const KeptAcceptance& other) { return *this = KeptAcceptance(other); }
  KeptAcceptance(KeptAcceptance&&) noexcept = default;
  KeptAcceptance& operator=(KeptAcceptance&&) noexcept = default;
  ~KeptAcceptance() = default;

  // Stored in parts of a thousand acceptances, each handed to `write` with its index as soon as it is formed and
  // then freed: the stored form of every acceptance of a sync, beside the acceptances and the encoding of it all,
  // would be the largest thing a sync holds. Answers the value that goes under the manager's own key, which says
  // how many parts there are.
  static Value store(NameMap<KeptAcceptance>&& kept, const std::function<void(int index, Value part)>& write);
  // By the phone's key, from the value under the manager's own key and `part`, which answers a part by its index.
  // Reads what earlier versions kept there whole as well; entries that tell nothing are left out.
  static NameMap<KeptAcceptance> read(Value stored, const std::function<Value(int index)>& part);
  // How many parts `store` wrote, as the value it answered says; none for earlier forms.
  static int partsOf(const Value& stored);
  // The sync that took it, in the order they were taken; those of one sync share it.
  int batch() const { return _batch; }

  // Engine identifier to the record's name on the phone.
  NameMap<std::string> renaming(std::string_view key) const;
  // Tells the engine again, in one go, that the phone holds the records of the acceptances under `keys`. `held` gives
  // a key's records as the phone holds them, by their names there, for an acceptance that has not kept them itself;
  // it is asked only then. All are renamed before any is accepted: the phone's copies may refer to one another, as a
  // group to its members or an exception to its series.
  static void replay(NameMap<KeptAcceptance>& kept, const Names& keys, TavoxSession& session,
                     const std::function<Records(std::string_view key)>& held);

 private:
  static NameMap<KeptAcceptance> readWhole(Value stored);
  static void readPart(Value part, NameMap<KeptAcceptance>& kept);
  static bool isWellFormed(std::string_view block);
  static std::optional<KeptAcceptance> fromValue(Value stored, int batch);
  Value toValue() &&;
  void addSuffix(std::string_view identifier, std::string_view suffix);
  NameMap<std::string> suffixes() const;
  template <class Visit>
  void forEachSuffix(Visit visit) const;

  // Each record's identifier and then its suffix, each after its length, in one block: a sync keeps one acceptance
  // for every object the phone took, and a map would take two blocks or more for each of their few records. An
  // acceptance that has only its names is stored as this block, so its layout stays as it is.
  std::string _suffixes;
  int _batch = ThisSync;
  // Only for those told again, or kept as earlier versions stored them: held apart, for few acceptances have them.
  struct Rare {
    std::optional<Records> held;
    std::optional<Dictionary> whole;  // As earlier versions stored it.
  };
  std::unique_ptr<Rare> _rare;
  Rare& rare();
};

}  // namespace conduit::engine
