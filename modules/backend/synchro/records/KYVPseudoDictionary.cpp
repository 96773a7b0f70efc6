/*
 * Holds a master record and its sub-records as a small tree: attributes in one dictionary, and one
 * group of sub-records for each relation key. A relation key can appear in both places, with the
 * engine's identifiers among the attributes and the records themselves in the group, and removal
 * through a group keeps the two in step. Freezing copies the tree into one nested dictionary and
 * leaves the tree intact, so that it can later be walked for the identifiers, suffixes and records
 * to accept or refuse.
 */
#include "backend/synchro/records/KYVPseudoDictionary.h"

#include <algorithm>

#include "backend/support/Assert.h"

namespace conduit::records {

// An empty suffix, as opposed to none, marks the master: computeBag and computeSuffixes assert it,
// so that they start at the root.
KYVPseudoDictionary::KYVPseudoDictionary() : _suffix(std::string()) {}

KYVPseudoDictionary::KYVPseudoDictionary(Dictionary record, std::optional<std::string> identifier,
                                         std::optional<std::string> suffix)
    : _identifier(std::move(identifier)), _recordValues(std::move(record)), _suffix(std::move(suffix)) {}

KYVPseudoDictionary::~KYVPseudoDictionary() = default;

KYVPseudoArray* KYVPseudoDictionary::groupForKey(std::string_view key) {
  std::unique_ptr<KYVPseudoArray>* group = lookUp(_subRecords, key);
  return group ? group->get() : nullptr;
}

const KYVPseudoArray* KYVPseudoDictionary::groupForKey(std::string_view key) const {
  const std::unique_ptr<KYVPseudoArray>* group = lookUp(_subRecords, key);
  return group ? group->get() : nullptr;
}

const Value& KYVPseudoDictionary::objectForKey(std::string_view key) const { return _recordValues[key]; }

void KYVPseudoDictionary::setObject(Value value, std::string_view key) {
  // A plain value set under a group's key would be replaced by the group's records on freezing.
  // setRelation has no such check, because its identifiers belong beside the group.
  KYV_ASSERT_MESSAGE(!groupForKey(key), "try to set a multivalue key with this method");
  _recordValues.set(key, std::move(value));
}

void KYVPseudoDictionary::setAttributes(Dictionary attributes) {
  if (_recordValues.empty()) {
    _recordValues = std::move(attributes);
  } else {
    // Merges, so that a relation's identifiers set before the attributes are not thrown away.
    _recordValues.addEntries(attributes);
  }
}

void KYVPseudoDictionary::setRelation(Array identifiers, std::string_view key) {
  _recordValues.set(key, std::move(identifiers));
}

void KYVPseudoDictionary::addValue(std::unique_ptr<KYVPseudoDictionary> subRecord, std::string_view multiKey) {
  std::unique_ptr<KYVPseudoArray>& group = _subRecords[std::string(multiKey)];
  // The group keeps a reference to this dictionary for its removals, so the dictionary must stay
  // at the same address while the group lives.
  if (!group) group = std::make_unique<KYVPseudoArray>(*this, std::string(multiKey));
  group->_addPseudoRecord(std::move(subRecord));
}

Dictionary KYVPseudoDictionary::mutableDictionaryWithBuilderDelegate(KYVSyncObjectBuilderDelegate* delegate) const {
  Dictionary result = _recordValues;
  // Runs before the groups are put in, so the delegate sees the identifiers of a relation here,
  // not its nested records.
  if (delegate) delegate->cleanUpMasterMutableRecord(result);
  for (const auto& [key, group] : _subRecords) {
    if (group->empty()) {
      // Without this, the identifier list would stay in the record in place of sub-records.
      result.remove(key);
    } else {
      result.set(key, group->_arrayWithBuilderDelegate(delegate));
    }
  }
  return result;
}

// The entries point at the records inside the tree, so the bag must not be used after a sub-record
// is removed or the tree is destroyed.
Bag KYVPseudoDictionary::computeBag() const {
  KYV_ASSERT_MESSAGE(_suffix && _suffix->empty(), "suffix not nil: %@", _suffix);
  Bag bag;
  _addToBag(bag);
  return bag;
}

// The same walk as computeBag, but the result holds copies and can outlive the tree.
NameMap<std::string> KYVPseudoDictionary::computeSuffixes() const {
  KYV_ASSERT_MESSAGE(_suffix && _suffix->empty(), "suffix not nil: %@", _suffix);
  NameMap<std::string> suffixes;
  _addSuffixes(suffixes);
  return suffixes;
}

void KYVPseudoDictionary::_addSuffixes(NameMap<std::string>& suffixes) const {
  KYV_ASSERT(_identifier && _suffix);
  suffixes[*_identifier] = *_suffix;
  for (const auto& entry : _subRecords) entry.second->_addSuffixes(suffixes);
}

void KYVPseudoDictionary::_addToBag(Bag& bag) const {
  KYV_ASSERT(_identifier && _suffix);
  // One entry for each identifier: if two records shared one, the later visited would replace the
  // earlier.
  bag[*_identifier] = {*_suffix, &_recordValues};
  for (const auto& entry : _subRecords) entry.second->_addToBag(bag);
}

void KYVPseudoDictionary::addForLaterRefusal(std::string_view identifier) {
  if (!_refused) _refused.emplace();
  _refused->emplace_back(identifier);
}

void KYVPseudoDictionary::clearRefused() {
  if (_refused) _refused->clear();
}

// Takes the identifier out of the relation and notes it for refusal: [a, b, c] without b becomes
// [a, c], and b is refused later. When the master has no list under the key, only the refusal is
// noted.
void KYVPseudoDictionary::_removeFromRelation(std::string_view identifier, std::string_view multiKey) {
  if (Value* relation = _recordValues.find(multiKey); relation && relation->array()) {
    Array& identifiers = *relation->array();
    const Value wanted(identifier);
    KYV_ASSERT_MESSAGE(std::find(identifiers.begin(), identifiers.end(), wanted) != identifiers.end(),
                       "relation does not contain key %@ for relation %@", identifier, multiKey);
    std::erase(identifiers, wanted);
  }
  addForLaterRefusal(identifier);
}

KYVPseudoArray::KYVPseudoArray(KYVPseudoDictionary& main, std::string relationKey)
    : _main(main), _relationKey(std::move(relationKey)) {}

Dictionary& KYVPseudoArray::objectAtIndex(std::size_t index) {
  KYV_ASSERT(index < _records.size());
  return _records[index]->_record();
}

const Dictionary& KYVPseudoArray::objectAtIndex(std::size_t index) const {
  KYV_ASSERT(index < _records.size());
  return _records[index]->_record();
}

void KYVPseudoArray::removeObjectAtIndex(std::size_t index) {
  KYV_ASSERT(index < _records.size());
  const std::optional<std::string>& identifier = _records[index]->recordIdentifier();
  KYV_ASSERT(identifier);
  // Must come before the erase, since the identifier is a reference into the record that the erase
  // destroys.
  _main._removeFromRelation(*identifier, _relationKey);
  _records.erase(_records.begin() + static_cast<std::ptrdiff_t>(index));
}

void KYVPseudoArray::removeObjectsInRange(std::size_t location, std::size_t length) {
  // Each removal moves the rest down, so the index stays the same: location 2 and length 3 take
  // out the records first at 2, 3 and 4.
  for (std::size_t removed = 0; removed < length; ++removed) removeObjectAtIndex(location);
}

Array KYVPseudoArray::records() const {
  Array records;
  for (const auto& record : _records) records.emplace_back(record->_record());
  return records;
}

void KYVPseudoArray::_addPseudoRecord(std::unique_ptr<KYVPseudoDictionary> subRecord) {
  _records.push_back(std::move(subRecord));
}

Array KYVPseudoArray::_arrayWithBuilderDelegate(KYVSyncObjectBuilderDelegate* delegate) const {
  Array frozen;
  frozen.reserve(_records.size());
  for (const auto& record : _records) {
    // The delegate cleans a copy, so what it strips for the phone is still in the record that
    // acceptance gives to the engine.
    Dictionary copy = record->_record();
    if (delegate) delegate->cleanUpSubMutableRecord(copy);
    frozen.emplace_back(std::move(copy));
  }
  return frozen;
}

void KYVPseudoArray::_addToBag(Bag& bag) const {
  for (const auto& record : _records) record->_addToBag(bag);
}

void KYVPseudoArray::_addSuffixes(NameMap<std::string>& suffixes) const {
  for (const auto& record : _records) record->_addSuffixes(suffixes);
}

}  // namespace conduit::records
