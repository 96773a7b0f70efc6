#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Value.h"

// The working form of a phone record while it is assembled from engine records: the master with its engine
// identifier, its sub-records grouped by relation, and the engine identifiers of the sub-records set aside, to be
// refused when the phone answers. Formatting steps read the master's attributes, walk a relation's sub-records, change
// them in place and drop some; freezing gives the nested record that goes to the phone, and the bag gives every engine
// record that the phone record stands for.
// Used by one thread at a time, the one that assembles and answers the record.
namespace conduit::records {

// Last changes to a record as it is frozen: the assembler removes what only the engine needs.
class CONDUIT_EXPORT KYVSyncObjectBuilderDelegate {
 public:
  virtual ~KYVSyncObjectBuilderDelegate() = default;

  virtual void cleanUpMasterMutableRecord(Dictionary& master) = 0;
  virtual void cleanUpSubMutableRecord(Dictionary& subRecord) = 0;
};

// Engine identifier to the suffix that names the record after the master's phone-side key, and the record as the
// phone holds it. Both are the pseudo-record's own, read in place: a bag lasts only while its master is not changed.
struct CONDUIT_EXPORT BagEntry {
  std::string_view suffix;
  const Dictionary* record;
};
using Bag = NameMap<BagEntry>;

class KYVPseudoArray;

class CONDUIT_EXPORT KYVPseudoDictionary {
 public:
  // A master: no identifier yet, the empty suffix.
  KYVPseudoDictionary();
  // A sub-record, or (without suffix) a record that is no part of a bag.
  KYVPseudoDictionary(Dictionary record, std::optional<std::string> identifier, std::optional<std::string> suffix);
  ~KYVPseudoDictionary();
  KYVPseudoDictionary(const KYVPseudoDictionary&) = delete;
  KYVPseudoDictionary& operator=(const KYVPseudoDictionary&) = delete;

  // The group of sub-records under a relation key, also when all were removed; null when none was ever added.
  KYVPseudoArray* groupForKey(std::string_view key);
  const KYVPseudoArray* groupForKey(std::string_view key) const;
  // The record's own value: an attribute, or a relation's list of engine identifiers.
  const Value& objectForKey(std::string_view key) const;
  // A key that holds a group of sub-records is the caller's mistake.
  void setObject(Value value, std::string_view key);
  void setAttributes(Dictionary attributes);
  void setRelation(Array identifiers, std::string_view key);

  const std::optional<std::string>& recordIdentifier() const { return _identifier; }
  void setRecordIdentifier(std::string_view identifier) { _identifier = std::string(identifier); }
  const std::optional<std::string>& suffix() const { return _suffix; }

  void addValue(std::unique_ptr<KYVPseudoDictionary> subRecord, std::string_view multiKey);

  // The nested record: the master's entries, with each relation that holds sub-records replaced by the frozen
  // sub-records, and each relation whose sub-records were all removed left out.
  Dictionary mutableDictionaryWithBuilderDelegate(KYVSyncObjectBuilderDelegate* delegate) const;
  // Of a master only: itself and every sub-record it still holds.
  Bag computeBag() const;
  // The same with the suffixes alone, for a caller that needs no record.
  NameMap<std::string> computeSuffixes() const;

  void addForLaterRefusal(std::string_view identifier);
  // Absent when nothing was ever set aside.
  const std::optional<Names>& refused() const { return _refused; }
  void clearRefused();

  Dictionary& _record() { return _recordValues; }
  const Dictionary& _record() const { return _recordValues; }
  // Removes every occurrence of the identifier from the relation's list, when there is one, and sets it aside.
  void _removeFromRelation(std::string_view identifier, std::string_view multiKey);
  void _addToBag(Bag& bag) const;
  void _addSuffixes(NameMap<std::string>& suffixes) const;

 private:
  std::optional<std::string> _identifier;
  Dictionary _recordValues;
  NameMap<std::unique_ptr<KYVPseudoArray>> _subRecords;
  std::optional<std::string> _suffix;
  std::optional<Names> _refused;
};

// The sub-records of one relation of a master, in the order they were added. Each element is the live record: what a
// formatting step changes in it is what is frozen and reported. Removing an element sets its engine identifier aside.
class CONDUIT_EXPORT KYVPseudoArray {
 public:
  KYVPseudoArray(KYVPseudoDictionary& main, std::string relationKey);

  std::size_t count() const { return _records.size(); }
  bool empty() const { return _records.empty(); }
  Dictionary& objectAtIndex(std::size_t index);
  const Dictionary& objectAtIndex(std::size_t index) const;
  void removeObjectAtIndex(std::size_t index);
  // One removal per element, so that each is set aside.
  void removeObjectsInRange(std::size_t location, std::size_t length);
  // The sub-records themselves, copied, for steps that only read.
  Array records() const;

  void _addPseudoRecord(std::unique_ptr<KYVPseudoDictionary> subRecord);
  Array _arrayWithBuilderDelegate(KYVSyncObjectBuilderDelegate* delegate) const;
  void _addToBag(Bag& bag) const;
  void _addSuffixes(NameMap<std::string>& suffixes) const;

 private:
  KYVPseudoDictionary& _main;
  std::string _relationKey;
  std::vector<std::unique_ptr<KYVPseudoDictionary>> _records;
};

}  // namespace conduit::records
