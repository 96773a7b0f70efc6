/*
 * Carries one phone record from editable parts, through a frozen nested dictionary, to the
 * engine's acceptance or refusal. While the record is built, its changes go to the pseudo record;
 * the first freeze assembles the nested dictionary from it and ends editing. The parts outlive the
 * freeze, because accepting and refusing walk them, not the nested dictionary, to find
 * identifiers, suffixes and formatted records. An object made from a parsed or stored record has
 * no parts: it can be read, copied and archived, but has nothing to accept. Two static methods
 * replay an acceptance from saved data alone.
 */
#include "backend/synchro/records/GenericDataClass.h"

#include <vector>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

// The keys of a stored archive: recurrence trackers keep record objects in theirs, so the spelling stays.
constexpr char MutableDictionaryKey[] = "WK_mutableDictionary";
constexpr char MasterIdKey[] = "WK_masterId";
constexpr char OriginalRecordKey[] = "WK_orignalRecord";
constexpr char PropertiesKey[] = "properties";
constexpr char AssembledRecordKey[] = "assembledRecord";

// A present value of the wrong kind makes the archive unreadable.
bool readOptional(const Dictionary& archive, std::string_view key, std::optional<Dictionary>& into) {
  const Value& value = archive[key];
  if (value.isAbsent()) return true;
  if (!value.dictionary()) return false;
  into = *value.dictionary();
  return true;
}

}  // namespace

GenericDataClass::GenericDataClass() : _pseudoRecord(std::make_unique<KYVPseudoDictionary>()), _editable(true) {}

// No pseudo record is made here, so the building methods that go through pseudoRecord() assert on
// such an object, and acceptance and refusal do nothing.
GenericDataClass::GenericDataClass(Dictionary record, std::optional<std::string> recordIdentifier,
                                   std::optional<Dictionary> properties)
    : _WK_mutableDictionary(std::move(record)),
      _properties(std::move(properties)),
      _WK_masterId(std::move(recordIdentifier)) {}

GenericDataClass::~GenericDataClass() = default;

std::shared_ptr<GenericDataClass> GenericDataClass::copy() {
  _computeAssembledRecord();
  // Read without making this object's own editable copy, which it may never need: a record sent to the phone is
  // copied once for the phone, and the original waits for the answer.
  const Dictionary& record =
      _WK_mutableDictionary ? *_WK_mutableDictionary : (_assembledRecord ? *_assembledRecord : mutableDictionary());
  // The copy holds the record itself, which is all it reads or archives; the assembled form stays with this object.
  auto copied = std::make_shared<GenericDataClass>(record, _WK_masterId, _properties);
  copied->_WK_orignalRecord = _WK_orignalRecord;
  return copied;
}

// Saves one deep copy per record sent. The move is possible only while nobody has asked for
// mutableDictionary(): once that exists it may hold a caller's edits, which a record assembled
// again from the parts would lose, so copy() is used instead. The delegate is called again if the
// record is reassembled, so it must still be alive then.
std::shared_ptr<GenericDataClass> GenericDataClass::copyForPhone() {
  _computeAssembledRecord();
  // Nothing changes the parts of a frozen object, so the record made again is the one handed over.
  if (_WK_mutableDictionary || !_assembledRecord || !_pseudoRecord) return copy();
  auto copied = std::make_shared<GenericDataClass>(std::move(*_assembledRecord), _WK_masterId, _properties);
  _assembledRecord.reset();
  copied->_WK_orignalRecord = _WK_orignalRecord;
  return copied;
}

Value GenericDataClass::toValue() {
  // Calling mutableDictionary() here also freezes a built object, so the assembled record read
  // further down is already in place.
  Dictionary archive{{ArchiveClassKey, ClassName}, {MutableDictionaryKey, mutableDictionary()}};
  archive.set(MasterIdKey, _WK_masterId);
  archive.set(OriginalRecordKey, _WK_orignalRecord);
  archive.set(PropertiesKey, _properties);
  archive.set(AssembledRecordKey, _assembledRecord);
  return archive;
}

std::shared_ptr<GenericDataClass> GenericDataClass::fromValue(const Value& archive) {
  // The class name and the main record are required; the other members may be absent, but one of
  // the wrong kind makes the result null.
  if (archive[ArchiveClassKey] != Value(ClassName) || !archive[MutableDictionaryKey].dictionary()) return nullptr;
  const Value& masterId = archive[MasterIdKey];
  if (masterId.isPresent() && !masterId.text()) return nullptr;
  std::optional<Dictionary> properties, original, assembled;
  const Dictionary& entries = archive.entries();
  if (!readOptional(entries, PropertiesKey, properties) || !readOptional(entries, OriginalRecordKey, original) ||
      !readOptional(entries, AssembledRecordKey, assembled))
    return nullptr;

  std::optional<std::string> identifier;
  if (masterId.text()) identifier = *masterId.text();
  auto decoded = std::make_shared<GenericDataClass>(*archive[MutableDictionaryKey].dictionary(), identifier,
                                                    std::move(properties));
  decoded->_WK_orignalRecord = std::move(original);
  decoded->_assembledRecord = std::move(assembled);
  return decoded;
}

// Asserts on an object read back or decoded, which has no parts. The callers that also check for
// editing call this first, so such an object fails here and a frozen one raises in
// checkEditable().
KYVPseudoDictionary& GenericDataClass::pseudoRecord() const {
  KYV_ASSERT(_pseudoRecord);
  return *_pseudoRecord;
}

void GenericDataClass::checkEditable() const {
  if (!_editable) throw Exception(InternalInconsistencyException, "record is not editable");
}

void GenericDataClass::setMasterIdentifier(std::string_view identifier) {
  _WK_masterId = std::string(identifier);
  // The parts need the identifier too: the walks that collect suffixes and records assert that the
  // master has one.
  if (_pseudoRecord) _pseudoRecord->setRecordIdentifier(*_WK_masterId);
}

void GenericDataClass::setMainAttributes(Dictionary attributes) { pseudoRecord().setAttributes(std::move(attributes)); }

void GenericDataClass::addValue(Dictionary subRecord, std::string_view multiKey, std::optional<std::string> suffix,
                                std::optional<std::string> recordIdentifier) {
  KYVPseudoDictionary& master = pseudoRecord();
  // A sub-record added after freezing would be missing from the nested record already made, yet
  // acceptance would report it, since that walks the parts.
  checkEditable();
  master.addValue(
      std::make_unique<KYVPseudoDictionary>(std::move(subRecord), std::move(recordIdentifier), std::move(suffix)),
      multiKey);
}

// Such a sub-record has neither identifier nor suffix. It can be assembled, but nameSuffixes,
// acceptance and a full refusal assert when they reach it.
void GenericDataClass::addValue(Dictionary subRecord, std::string_view multiKey) {
  addValue(std::move(subRecord), multiKey, std::nullopt, std::nullopt);
}

// Allowed on a frozen object, as the list of refusals is no part of the nested record.
void GenericDataClass::addForLaterRefusal(std::string_view identifier) {
  pseudoRecord().addForLaterRefusal(identifier);
}

void GenericDataClass::setRelation(Array identifiers, std::string_view key) {
  if (_pseudoRecord) _pseudoRecord->setRelation(std::move(identifiers), key);
}

void GenericDataClass::setValue(Value value, std::string_view key) { pseudoRecord().setObject(std::move(value), key); }

const Value& GenericDataClass::valueForKey(std::string_view key) const {
  const KYVPseudoDictionary& master = pseudoRecord();
  checkEditable();
  return master.objectForKey(key);
}

// The check is made when the group is handed out; the group itself knows nothing of freezing. Do
// not keep the pointer beyond the freeze.
KYVPseudoArray* GenericDataClass::subRecordsForKey(std::string_view key) {
  KYVPseudoDictionary& master = pseudoRecord();
  checkEditable();
  return master.groupForKey(key);
}

// Does not need an editable object, so it can still be asked after freezing. Gives 0 both for an
// unknown relation and for one whose sub-records were all removed.
std::size_t GenericDataClass::numberOfItemForMultiKey(std::string_view key) const {
  const KYVPseudoArray* group = pseudoRecord().groupForKey(key);
  return group ? group->count() : 0;
}

void GenericDataClass::_computeAssembledRecord() {
  if (_assembledRecord) return;
  // Also again after copyForPhone took the record; the object stays frozen.
  if (_pseudoRecord) _assembledRecord = _pseudoRecord->mutableDictionaryWithBuilderDelegate(_delegate);
  _editable = false;
}

Dictionary& GenericDataClass::mutableDictionary() {
  if (!_WK_mutableDictionary) {
    _computeAssembledRecord();
    // A copy, so edits through the returned reference leave the assembled record alone. They do
    // reach later copies and archives, but not acceptance, which reads the parts.
    _WK_mutableDictionary = _assembledRecord;
  }
  KYV_ASSERT(_WK_mutableDictionary);
  return *_WK_mutableDictionary;
}

const std::string& GenericDataClass::masterIdentifier() const {
  KYV_ASSERT(_WK_masterId);
  return *_WK_masterId;
}

const Dictionary& GenericDataClass::originalRecord() const {
  KYV_ASSERT(_WK_orignalRecord);
  return *_WK_orignalRecord;
}

// Looks into the parts rather than calling mutableDictionary(), so that asking for the name, as
// description() does, never freezes an object still being built.
std::string GenericDataClass::entityName() const {
  if (_WK_mutableDictionary) return entityNameOf(*_WK_mutableDictionary);
  if (_pseudoRecord) return entityNameOf(_pseudoRecord->_record());
  return {};
}

std::string GenericDataClass::description() const {
  const Value shown = _WK_mutableDictionary ? Value(*_WK_mutableDictionary) : Value(_WK_orignalRecord);
  const std::string properties = _properties ? Value(*_properties).description() : "No prop";
  return formatText("<%@ (%@):\n%@\n%@>", entityName(), _WK_masterId ? *_WK_masterId : "<noID>", shown, properties);
}

void GenericDataClass::setProperty(const Value& value, std::string_view key) {
  if (!_properties) {
    // Removing a key from nothing must not create an empty dictionary, or allProperties() would no
    // longer tell that no property was ever set.
    if (value.isAbsent()) return;
    _properties.emplace();
  }
  _properties->set(key, value);
}

Value GenericDataClass::propertyForKey(std::string_view key) const {
  return _properties ? (*_properties)[key] : Value();
}

namespace {

// The members of each record of an acceptance kept whole, as earlier versions stored it.
constexpr char AcceptedRecordKey[] = "record";
constexpr char AcceptedNameKey[] = "name";

// One record of an acceptance: its identifier, the record as the phone holds it (none when not known) and its name
// on the phone.
struct AcceptedRecord {
  // Refers to a key of the map from which the list was filled, so that map must outlive the list.
  const std::string& identifier;
  // Not owned: it points into the pseudo record, or into the stored acceptance being replayed.
  const Dictionary* record;
  std::string renamed;
};

void logAcceptance(std::string_view identifier, const Dictionary* record) {
  QVL_LOG("clientAcceptedChangesForRecordWithIdentifier: %@\nformattedRecord: %@\nnewRecordIdentifier: %@", identifier,
          record ? Value(*record) : Value(), identifier);
}

// Stores the new names of all the records, the master's included, under the master's new name.
// With key "42" and suffixes "" and ":Entity:home", the list holds "42" and "42:Entity:home".
void setNames(std::string_view prefix, const std::vector<AcceptedRecord>& accepted, TavoxSession& session) {
  Array newIdentifiers;
  newIdentifiers.reserve(accepted.size());
  for (const AcceptedRecord& record : accepted) newIdentifiers.emplace_back(record.renamed);
  session.setClientInfo(Value(std::move(newIdentifiers)), prefix);
}

NameMap<std::string> renamingOf(const std::vector<AcceptedRecord>& accepted) {
  NameMap<std::string> renaming;
  for (const AcceptedRecord& record : accepted) renaming.emplace(record.identifier, record.renamed);
  return renaming;
}

// Accepted under the identifiers the engine gave, whose records name one another by them; then renamed.
void tellAcceptance(std::string_view prefix, const std::vector<AcceptedRecord>& accepted, TavoxSession& session) {
  for (const auto& [identifier, record, renamed] : accepted) {
    logAcceptance(identifier, record);
    // The same identifier is given as old and new, so that this call renames nothing; the
    // remapping after the loop renames all the records together.
    session.clientAcceptedChangesForRecordWithIdentifier(identifier, record, identifier);
  }
  context::safeClientRemapping(session, renamingOf(accepted));
  // Comes last because the prefix is the master's new name, which the remapping has just given it.
  setNames(prefix, accepted, session);
}

}  // namespace

NameMap<std::string> GenericDataClass::nameSuffixes() const {
  return _pseudoRecord ? _pseudoRecord->computeSuffixes() : NameMap<std::string>{};
}

void GenericDataClass::acceptWithPrefix(std::string_view prefix, TavoxSession& session,
                                        std::optional<std::string_view> oldPrefix) {
  if (!_pseudoRecord) {
    QVL_LOG("no map?");
    return;
  }
  // A sub-record removed from its group is no longer in the bag, so the list of refusals is the
  // one place that still names it.
  _refuseRefusedGuysWithSession(session, oldPrefix);
  // Kept in a local until the engine has been told: the accepted list refers to its keys, and its
  // entries point into the parts.
  const Bag bag = _pseudoRecord->computeBag();
  std::vector<AcceptedRecord> accepted;
  accepted.reserve(bag.size());
  for (const auto& [identifier, entry] : bag)
    accepted.push_back({identifier, entry.record, std::string(prefix).append(entry.suffix)});
  tellAcceptance(prefix, accepted, session);
  // Changes this field alone. The parts keep the engine's identifiers, so nameSuffixes() still
  // answers by those after acceptance.
  _WK_masterId = std::string(prefix);
}

// Uses the new names throughout and does no remapping, unlike tellAcceptance. For key "42" and
// suffix ":Entity:home" it looks up "42:Entity:home" and accepts the held record under that name.
void GenericDataClass::acceptRenamedAsHeld(std::string_view prefix, const NameMap<std::string>& suffixes,
                                           const Records& heldByName, TavoxSession& session) {
  std::vector<AcceptedRecord> accepted;
  accepted.reserve(suffixes.size());
  for (const auto& [identifier, suffix] : suffixes)
    accepted.push_back({identifier, nullptr, formatText("%@%@", prefix, suffix)});
  for (const AcceptedRecord& record : accepted) {
    const auto held = heldByName.find(record.renamed);
    if (held == heldByName.end()) continue;
    logAcceptance(record.renamed, &held->second);
    session.clientAcceptedChangesForRecordWithIdentifier(record.renamed, &held->second, record.renamed);
  }
  // Lists all the names, also those for which no held record was found above.
  setNames(prefix, accepted, session);
}

// Asks only for a usable name, so an entry whose record is missing is still renamed, though
// replayWholeAcceptance leaves it out.
NameMap<std::string> GenericDataClass::renamingOfWholeAcceptance(const Dictionary& acceptance) {
  NameMap<std::string> renaming;
  for (const auto& [identifier, entry] : acceptance)
    if (const std::string* renamed = entry[AcceptedNameKey].text(); renamed && !renamed->empty())
      renaming.emplace(identifier, *renamed);
  return renaming;
}

void GenericDataClass::replayWholeAcceptance(std::string_view prefix, const Dictionary& acceptance,
                                             TavoxSession& session) {
  std::vector<AcceptedRecord> accepted;
  for (const auto& [identifier, entry] : acceptance) {
    const Dictionary* record = entry[AcceptedRecordKey].dictionary();
    const std::string* renamed = entry[AcceptedNameKey].text();
    // Read back from the record store: an entry that is not whole is left out.
    if (!record || !renamed || renamed->empty()) continue;
    accepted.push_back({identifier, record, *renamed});
  }
  // With no whole entry left, the engine is told nothing, and the client info under the prefix
  // stays as it was.
  if (!accepted.empty()) tellAcceptance(prefix, accepted, session);
}

// Refuses the sub-records set aside earlier, then the master and the sub-records still in its
// groups. The object keeps its own identifier.
void GenericDataClass::refuseAllChangeForSession(TavoxSession& session, std::optional<std::string_view> oldPrefix) {
  _refuseRefusedGuysWithSession(session, oldPrefix);
  if (!_pseudoRecord) return;
  for (const auto& entry : _pseudoRecord->computeBag())
    context::refuseOrLostInSpaceForIdentifier(session, entry.first, oldPrefix);
}

void GenericDataClass::_refuseRefusedGuysWithSession(TavoxSession& session, std::optional<std::string_view> oldPrefix) {
  if (!_pseudoRecord || !_pseudoRecord->refused()) return;
  for (const std::string& identifier : *_pseudoRecord->refused())
    context::refuseOrLostInSpaceForIdentifier(session, identifier, oldPrefix);
  // Emptied so that a later acceptance or refusal of the same object does not refuse these records
  // twice. This must follow the loop, which reads the same list.
  _pseudoRecord->clearRefused();
}

}  // namespace conduit::records
