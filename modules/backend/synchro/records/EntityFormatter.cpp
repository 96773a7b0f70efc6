/*
 * Turns records of one entity into what a phone can hold. Construction reads the phone's
 * formatting descriptions into callables, field formatters and limits, and raises when a
 * description makes no sense. Formatting then sends a record through a fixed chain of stages, each
 * of which may change it or reject it; a rejection is an ordinary empty or false answer, not an
 * exception. Sub-records take the same chain, with a pre-filter in front and a quota per type
 * behind it. An optional helper joins in at several stages and replaces the default truncation.
 */
#include "backend/synchro/records/EntityFormatter.h"

#include <vector>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

struct StandardMethod {
  const char* entity;
  // Resolved by name against the entity's formatting class, so a renamed method must be renamed
  // here as well.
  const char* method;
  const char* logFormat;
};

// Every entity that the engine expects in a standard form has its own clean-up.
constexpr StandardMethod StandardMethods[] = {
    {TavoxEntity_Calendars_Event, "standardFormatEvent:", "got event: %@"},
    {TavoxEntity_Calendars_Task, "standardFormatTask:", "got task: %@"},
    {TavoxEntity_Calendars_Recurrence, "standardFormatRecurrence:", "got recurrence: %@"},
    {TavoxEntity_Contacts_Contact, "standardFormatContact:", "got contact: %@"},
    {TavoxEntity_Contacts_StreetAddress, "standardFormatStreetAddresses:", "got street address: %@"},
    {TavoxEntity_Contacts_URL, "standardFormatURL:", "got url: %@"},
    {TavoxEntity_Contacts_EmailAddress, "standardFormatEMail:", "got email: %@"},
    {TavoxEntity_Contacts_PhoneNumber, "standardFormatPhoneNumber:", "got phone number: %@"},
};

// An absent entry reads as an empty dictionary, so callers can loop over the result without a
// check, while an entry of another type raises. The result is a reference and must not outlive the
// description.
const Dictionary& dictionaryEntry(const Dictionary& description, std::string_view key, std::string_view entity) {
  const Value& entry = description[key];
  if (entry.isPresent() && !entry.dictionary())
    raiseInvalidArgument("%@ of %@ should be a dictionary, not %@", key, entity, entry);
  return entry.entries();
}

// Every record of a phone's full send passes here, so the formatted record moves out rather than being copied.
std::optional<Dictionary> asRecord(Value value) {
  if (Dictionary* record = value.dictionary()) return std::move(*record);
  // A stage that answers anything but a dictionary has rejected the record.
  return std::nullopt;
}

}  // namespace

EntityFormatter::EntityFormatter(const context::PhoneDescription& phone, std::string entityName)
    : _entityName(std::move(entityName)) {
  // An entity without a description is read as an empty one, so every lookup below finds nothing
  // and the defaults apply. It is static because a reference to it serves as the description.
  static const Dictionary none;
  const Dictionary* found = phone.formattingDescriptionForEntity(_entityName);
  const Dictionary& description = found ? *found : none;
  const Dictionary* fields = phone.formattingDescriptionV2ForEntity(_entityName);
  const HostService* service = phone.syncService();
  QVL_LOG("call with entityName = %@", _entityName);

  // Stays unset when the phone lists no keys for the entity. Construction still succeeds then, and
  // the raise comes from onlyKeepCorlaneKey with the first record that reaches it.
  if (const Names* keys = phone.allKeysForEntity(_entityName))
    _supportedAttributes = NameSet(keys->begin(), keys->end());

  const Value& className = description["FormatterClass"];
  const std::string name =
      className.isPresent() ? className.textValue() : std::string(FormattingMethods::DefaultClassName);
  // Has to exist before the standard method and the entity's own entries are read, because both
  // look up their methods on this object.
  _formatter = FormattingMethods::create(name, description, _entityName, service, phone.syncClient());
  if (!_formatter) {
    QVL_LOG("cannot find the formatting class %@", name);
    raiseInvalidArgument("cannot find the formatting class %@", name);
  }

  if (const std::string* typeKey = description["TypeKey"].text()) setTypeKey(*typeKey);
  if (fields) readFieldFormatters(*fields);
  readStandardMethod();
  readEntityDescription(description, service);
}

EntityFormatter::~EntityFormatter() = default;

// Field formatters may set the type key, the quota per type and the record limit; the entity's own entries, read
// after them, win.
void EntityFormatter::readFieldFormatters(const Dictionary& fields) {
  // Created even when there are no fields to read: setHelper takes the presence of the table, not
  // its size, as the sign that field formatters are in use.
  _fieldToFormatterv2.emplace();
  for (const auto& [field, properties] : fields) {
    QVL_LOG("got for %@\n%@", field, properties);
    // The formatter receives this object while its constructor is still running; the standard
    // method and the entity's own entries are not read yet.
    auto formatter = std::make_shared<KYVSyncStringFieldFormatter>(properties, _entityName, field, *this);
    _setupWithFieldFormatter(*formatter);
    _fieldToFormatterv2->emplace(field, std::move(formatter));
  }
}

void EntityFormatter::_setupWithFieldFormatter(const KYVSyncStringFieldFormatter& formatter) {
  switch (formatter.filteringType()) {
    case FilteringPerSubType: {
      // The mapper's acceptable values become the list of types below, so filtering per subtype
      // cannot work without one.
      if (!formatter.fieldMapper()) raiseInvalidArgument("no mapper, check the plistv2");
      setTypeKey(formatter.fieldName());
      // Each acceptable value may occur once: a mapper that accepts "home" and "work" gives the
      // quotas home 1 and work 1.
      NameMap<std::int32_t> one;
      for (const Value& value : formatter.fieldMapper()->allAcceptableValues()) one[value.textValue()] = 1;
      setNumberPerType(std::move(one));
      break;
    }
    case FilteringMaxPerRecord:
      _maxRecords = formatter.maxSubRecord();
      break;
    default:
      break;
  }
}

void EntityFormatter::readStandardMethod() {
  // An entity that is not in the table leaves the standard formatting unset, and its records pass
  // that stage unchanged.
  for (const StandardMethod& standard : StandardMethods) {
    if (_entityName != standard.entity) continue;
    _standardFormatting = invocationForSelector(*_formatter, standard.method, FormattingRole::Standard);
    QVL_LOG(standard.logFormat, _standardFormatting->name());
  }
}

void EntityFormatter::readEntityDescription(const Dictionary& description, const HostService* service) {
  // References are resolved once, at construction, so a bad one shows up here and not in the
  // middle of a sync.
  for (const auto& [attribute, reference] : dictionaryEntry(description, "FieldFormatting", _entityName))
    _fieldToInvocation.emplace(attribute, invocationFromObject(reference, FormattingRole::Field, *_formatter, service));

  readLimits(description, service);

  if (const Value& reference = description["RecordFormatting"]; reference.isPresent()) {
    QVL_LOG("postprocessing = %@", reference);
    _postProcessing = invocationFromObject(reference, FormattingRole::Record, *_formatter, service);
  }
  // Runs before all formatting and is given the master record along with the sub-record, so its
  // choice can depend on both.
  if (const Value& reference = description["PreFiltering"]; reference.isPresent()) {
    if (reference.text()) QVL_LOG("prefiltering with method name %@", reference);
    _preFiltering = preFilteringInvocation(reference, *_formatter);
    if (reference.array()) QVL_LOG("invocations are: %@", reference);
    QVL_LOG("prefiltering with %@", _preFiltering->name());
  }
  // Works on the assembled object as a whole, after its sub-records have been formatted one by
  // one; formatAssembledRecord calls it.
  if (const Value& reference = description["GlobalFormatting"]; reference.isPresent()) {
    QVL_LOG("global formatting with %@", reference);
    _globalProcessing = globalInvocation(reference, *_formatter);
    QVL_LOG("global processing with %@", _globalProcessing->name());
  }
}

void EntityFormatter::readLimits(const Dictionary& description, const HostService* service) {
  // The entry may refer to a property of the service, so it is resolved before it is read. When it
  // is absent, a limit set by a field formatter stays; 0 or less raises, so it cannot be used to
  // say "none" or "no limit".
  if (const Value maxNumber = resolvePropertyReference(description["MaxNumber"], service); maxNumber.isPresent()) {
    _maxRecords = maxNumber.intValue();
    if (_maxRecords < 1) {
      QVL_LOG("MaxNumber should be strictly positive.  Currently, it is %d", _maxRecords);
      raiseInvalidArgument("MaxNumber should be strictly positive.  Currently, it is %d", _maxRecords);
    }
    QVL_LOG("maxnumber for this entity is %d", _maxRecords);
  }
  if (description.contains("MaxNumberPerType")) {
    NameMap<std::int32_t> quotas;
    // Quotas are taken over without a check; withinQuota later refuses a type whose quota is zero
    // or negative.
    for (const auto& [type, quota] : dictionaryEntry(description, "MaxNumberPerType", _entityName))
      quotas[type] = quota.intValue();
    setNumberPerType(std::move(quotas));
  }
}

void EntityFormatter::setHelper(std::shared_ptr<EntityFormatterDelegate> helper) {
  // Setting the same helper again does nothing, so it is not introduced twice.
  if (helper == _helper) return;
  _helper = std::move(helper);
  if (!_helper) return;
  // The helper gets the formatting methods before it is told of this formatter, so it can already
  // use them in that call. It hears of the formatter only when there are field formatters for it
  // to work with.
  _helper->setFormattingMethods(_formatter);
  if (_fieldToFormatterv2) _helper->willBeUsedByEntityFormatter(*this);
}

void EntityFormatter::awakeFromSynchronization() { _formatter->awakeFromSynchronization(); }

void EntityFormatter::_setSnapShot(std::shared_ptr<const TavoxRecordSnapshot> snapshot) {
  _formatter->_setSnapShot(std::move(snapshot));
}

std::string EntityFormatter::description() const {
  return formatText("[%@-%@:%@]", "EntityFormatter", static_cast<const void*>(this), _entityName);
}

bool EntityFormatter::fieldIsSupported(std::string_view fieldName) const {
  return _fieldToFormatterv2 && _fieldToFormatterv2->contains(fieldName);
}

std::shared_ptr<KYVSyncStringFieldFormatter> EntityFormatter::fieldFormatterForFieldName(
    std::string_view fieldName) const {
  // Null both when the entity has no field formatters at all and when it has none for this field.
  if (!_fieldToFormatterv2) return nullptr;
  const auto* found = lookUp(*_fieldToFormatterv2, fieldName);
  return found ? *found : nullptr;
}

void EntityFormatter::setFieldFormatter(std::shared_ptr<KYVSyncStringFieldFormatter> formatter,
                                        std::string_view fieldName) {
  // A null formatter removes the field's entry; removing one that is not there does nothing.
  if (!formatter) {
    if (_fieldToFormatterv2) _fieldToFormatterv2->erase(std::string(fieldName));
    return;
  }
  if (!_fieldToFormatterv2) _fieldToFormatterv2.emplace();
  _fieldToFormatterv2->insert_or_assign(std::string(fieldName), std::move(formatter));
}

std::shared_ptr<const KYVSyncMapping> EntityFormatter::mapperForFieldName(std::string_view fieldName) const {
  const auto formatter = fieldFormatterForFieldName(fieldName);
  // Null when the field has no formatter or when its formatter has no mapper, so callers cannot
  // tell the two apart.
  return formatter ? formatter->fieldMapper() : nullptr;
}

std::optional<Dictionary> EntityFormatter::standardFormatOnRecord(Dictionary record) {
  if (!_standardFormatting) return record;
  return asRecord((*_standardFormatting)(Value(std::move(record))));
}

std::optional<Dictionary> EntityFormatter::formatRecord(Dictionary record) {
  // The record belongs to this call, so the stages may move it along; after a rejection it may be
  // hollowed out and is dropped.
  if (!formatInPlace(record, false)) return std::nullopt;
  return record;
}

// The caller's record survives a rejection or a raise, in the state the completed stages left it,
// and with keys that the final filter would have removed.
bool EntityFormatter::formatRecordInPlace(Dictionary& record) { return formatInPlace(record, true); }

// Each stage runs only if those before it kept the record. Field methods go first, so the later
// stages see formatted values. The filter on the phone's keys goes last, so that a stage may read
// or add fields the phone does not know without them reaching it.
bool EntityFormatter::formatInPlace(Dictionary& record, bool keepProgress) {
  // A stage that takes the record whole gets a copy when a raise must leave the record as the stages before made it;
  // otherwise the record moves through, for a phone's full send passes every record here.
  const auto whole = [&](auto&& stage) {
    // In the moving case a rejecting stage leaves the record emptied or unspecified. That is why
    // the log below shows an absent value for a rejected record, and why formatRecord does not
    // return it.
    std::optional<Dictionary> result = stage(keepProgress ? Dictionary(record) : std::move(record));
    if (result) record = std::move(*result);
    return result.has_value();
  };
  applyFieldMethods(record);
  bool kept = !_postProcessing ||
              whole([&](Dictionary input) { return asRecord((*_postProcessing)(Value(std::move(input)))); });
  // Works on the record itself and not on a copy, so a rejection at the third field leaves the
  // first two already formatted.
  kept = kept && applyFieldFormatters(record);
  kept = kept && whole([&](Dictionary input) { return standardFormatOnRecord(std::move(input)); });
  if (kept && _helper) {
    kept = whole([&](Dictionary input) { return _helper->formatRecord(std::move(input)); });
    QVL_LOG("helper returns:%@", kept ? Value(record) : Value());
  }
  if (kept) onlyKeepCorlaneKey(record);
  if (!kept) QVL_LOG("Somehow, the record has been rejected");
  return kept;
}

// A field method may create a field that the record lacks, and remove one by answering nothing.
// Each field is formatted by itself, so the order does not matter; nothing here touches the record but the field in
// hand, so the fields it holds are formatted where they lie, and those it lacks are added after.
void EntityFormatter::applyFieldMethods(Dictionary& record) {
  const auto format = [&](Value& value, const std::string& key) {
    // The helper's view of the value comes first and the field method gets its result. Fields
    // without a method still pass the helper.
    value = preFormatField(std::move(value), key, _entityName);
    if (const ValueInvocation* invocation = lookUp(_fieldToInvocation, key)) value = (*invocation)(std::move(value));
  };
  // The pointers refer to keys of _fieldToInvocation, which does not change during this call.
  std::vector<const std::string*> lacking;
  for (const auto& entry : _fieldToInvocation)
    if (!record.contains(entry.first)) lacking.push_back(&entry.first);

  // Removing an entry during the walk would disturb it, so emptied values are only noted there and
  // swept out together afterwards. The sweep is skipped when no value was emptied.
  bool emptied = false;
  record.forEachValue([&](const std::string& key, Value& value) {
    format(value, key);
    emptied = emptied || value.isAbsent();
  });
  if (emptied) record.removeIf([](const std::string&, const Value& value) { return value.isAbsent(); });
  for (const std::string* key : lacking) {
    // Starts out absent, which lets the method tell a missing field from a present one and supply
    // a value of its own.
    Value value;
    format(value, *key);
    record.set(*key, std::move(value));
  }
}

bool EntityFormatter::applyFieldFormatters(Dictionary& record) const {
  if (!_fieldToFormatterv2) return true;
  for (const auto& [field, formatter] : *_fieldToFormatterv2) {
    bool reject = false;
    // A field that the record lacks is offered as an absent value, so a formatter can fill it in
    // or reject the record for the lack of it.
    Value formatted = formatter->formatField(record[field], reject);
    if (reject) return false;
    record.set(field, std::move(formatted));
  }
  return true;
}

std::optional<Dictionary> EntityFormatter::canAppendAndFormatSubRecord(Dictionary subRecord,
                                                                       GenericDataClass& masterRecord,
                                                                       NameMap<std::int32_t>& typesInRecord,
                                                                       Value* effectiveType) {
  std::optional<Dictionary> offered = std::move(subRecord);
  // The pre-filter may replace the sub-record or refuse it, and a refused one is not formatted at
  // all.
  if (_preFiltering) offered = (*_preFiltering)(masterRecord, std::move(*offered));
  if (offered) offered = formatRecord(std::move(*offered));
  if (!offered) return std::nullopt;

  Value type;
  if (_typeKey) {
    // Read after formatting, because the chain may rewrite the type, and the quotas are given in
    // the phone's own labels. The final filter has run by then, so a type key that the phone does
    // not list as supported is gone and reads as absent.
    type = (*offered)[*_typeKey];
    if (type.isAbsent()) QVL_LOG("record %@ has no %@ value", *offered, *_typeKey);
  }
  // Set even if the quota then refuses the sub-record, but left untouched when an earlier stage
  // rejected it.
  if (effectiveType) *effectiveType = type;
  // The quota is counted last, so a sub-record rejected by formatting uses up no place. With
  // quotas set, a sub-record without a type is refused.
  if (!_numberPerType || withinQuota(type, typesInRecord)) return offered;
  return std::nullopt;
}

// Counts as well as checks, so it must be called once per sub-record, with a table that the caller
// keeps for one master record. With a quota of home 1, the first "home" raises the count from 0 to
// 1 and is accepted; the second finds 1 of 1 used and is refused. A type without a quota is
// refused, not treated as unlimited.
bool EntityFormatter::withinQuota(const Value& type, NameMap<std::int32_t>& typesInRecord) const {
  const std::int32_t* quota = type.text() ? lookUp(*_numberPerType, *type.text()) : nullptr;
  if (!quota) {
    QVL_LOG("mapping may be incorrect because %@ is not an acceptable label for the device\n%@", type,
            Value(keysOf(*_numberPerType)));
    return false;
  }
  if (*quota <= 0) {
    QVL_LOG("hum, plist may be incorrect");
    return false;
  }
  // The first use of a type creates its count at zero.
  std::int32_t& used = typesInRecord[*type.text()];
  if (used >= *quota) return false;
  ++used;
  return true;
}

void EntityFormatter::formatAssembledRecord(GenericDataClass& object) {
  // The helper comes second and so sees the object as the global method left it.
  if (_globalProcessing) (*_globalProcessing)(object);
  if (_helper) _helper->formatAssembledRecord(object);
}

void EntityFormatter::onlyKeepCorlaneKey(Dictionary& record) const {
  // A description that has the phone hold records of an entity while listing nothing of it contradicts itself.
  if (!_supportedAttributes) raiseInvalidArgument("we should have initialized that correctly");
  // A key list that exists but is empty removes every field; only a missing list raises.
  record.removeIf([&](const std::string& key, const Value&) { return !_supportedAttributes->contains(key); });
}

Value EntityFormatter::truncateString(const Value& value, std::int32_t length, std::string_view fieldName,
                                      std::string_view entityName) {
  // The helper replaces the default cut altogether. Only it learns which field and entity the text
  // belongs to; maxLength gets just the value and the length.
  if (_helper) return _helper->truncateString(value, length, fieldName, entityName);
  return _formatter->maxLength(value, length);
}

Value EntityFormatter::preFormatField(Value value, std::string_view attribute, std::string_view entityName) {
  if (_helper) return _helper->preFormatField(std::move(value), attribute, entityName);
  return value;
}

NameMap<std::shared_ptr<EntityFormatter>> entityFormattersForEntities(
    const context::PhoneDescription& phone, const Names& entities,
    const std::shared_ptr<EntityFormatterDelegate>& helper) {
  NameMap<std::shared_ptr<EntityFormatter>> formatters;
  for (const std::string& entity : entities) {
    auto formatter = std::make_shared<EntityFormatter>(phone, entity);
    formatter->setHelper(helper);
    // An entity named twice gets a second formatter, which replaces the first. All formatters
    // share the one helper, and a null helper leaves them on their defaults.
    formatters.insert_or_assign(entity, std::move(formatter));
  }
  return formatters;
}

}  // namespace conduit::records
