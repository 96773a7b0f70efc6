#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/HostService.h"
#include "api/Schema.h"
#include "api/TavoxClient.h"
#include "api/TavoxRecordSnapshot.h"
#include "backend/synchro/records/formatting/FormattingReference.h"
#include "platform/CharacterSet.h"
#include "platform/TimeZone.h"

// The catalogue of formatting steps that a phone description names (see FormattingReference.h), and the standard
// clean-up of each entity. Each entity formatter owns one; the record transformers call some steps directly, and the
// field formatters and filters use the static helpers.
//
// The object carries what its steps need of the sync: the phone's time zone, fixed when it is made, and the engine's
// record snapshot of the pull phase, through which a recurrence or an alarm finds its owner. Steps that read the
// snapshot work only once it is given; named anywhere else, they raise the invalid-argument exception, since only a
// phone description can put them there.
//
// Steps follow the roles of FormattingRole: a field step takes the value (absent for a missing field) and answers the
// new one or absent; a record step takes the record and answers it, or nothing to refuse it; a pre-filter step takes
// the phone object being assembled and a sub-record; a global step changes the assembled object.
//
// One thread at a time, the sync thread or the thread that formats for the engine. The static helpers serve any thread.
namespace conduit::records {

class FormattingMethods {
 public:
  // The class names that "FormatterClass" may give; null for any other. The description and the entity name are not
  // read; the zone comes from the client's storage, else it is the system zone.
  static std::unique_ptr<FormattingMethods> create(std::string_view className, const Dictionary& description,
                                                   std::string_view entityName, const HostService* service,
                                                   const TavoxClient* client);
  static constexpr std::string_view DefaultClassName = "FormattingMethods";

  FormattingMethods(const Dictionary& description, const HostService* service, const TavoxClient* client);
  explicit FormattingMethods(TimeZone phoneTimeZone);
  FormattingMethods(const FormattingMethods&) = delete;
  FormattingMethods& operator=(const FormattingMethods&) = delete;
  virtual ~FormattingMethods();

  // For the messages that name a method: "FormattingMethods".
  virtual std::string_view className() const { return DefaultClassName; }

  void awakeFromSynchronization() {}
  // Kept until replaced; the same snapshot again changes nothing.
  void _setSnapShot(std::shared_ptr<const TavoxRecordSnapshot> snapshot);
  TimeZone phoneTimeZone() const { return _phoneTimeZone; }

  // Static helpers.
  static void removeFromString(std::string& text, const CharacterSet& characters);
  // Each run of the characters becomes one replacement.
  static void replaceFromString(std::string& text, const CharacterSet& characters, std::string_view replacement);
  // Every character but the decimal digits and the ones kept.
  static CharacterSet junkCharacterSetWithString(std::string_view kept);
  // Capital letters become the digits of their keys on a telephone keypad.
  static std::string convertPhoneNameToPhoneNumber(std::string_view text);
  // The text without its junk; a leading "+" stays. Nothing for nothing.
  static std::optional<std::string> removeAllButFirstPlus(std::optional<std::string_view> text,
                                                          const CharacterSet& junk);

  // Record lookup, through the snapshot.
  Records recordWithIdentifier(std::string_view identifier) const;
  // The record that a relation of exactly one identifier names; nothing otherwise ("strange relation").
  std::optional<Dictionary> mainRecordFromRelation(const Value& relation) const;

  // Chaining.
  Value _catenateInvocation(Value value, const std::vector<ValueInvocation>& invocations) const;
  std::optional<Dictionary> onObject(GenericDataClass& object, Dictionary subRecord,
                                     const std::vector<SubRecordInvocation>& invocations) const;

  // Field steps for any entity.
  Value mapString(const Value& value, const Value& map) const;
  Value maxLength(const Value& value, int length, const Value& modifiers) const;
  Value maxLength(const Value& value, int length) const;
  // A line feed costs two: the phone writes it as a line break of two characters.
  Value maxLengthForVObjectPropValue(const Value& value, int length) const;
  Value ensureNotEmpty(const Value& value) const;
  Value removeBadCharactersFromString(const Value& value, const Value& keepCharactersFromList) const;
  Value replaceWhiteSpaceByHyphen(const Value& value) const;
  Value removeWhiteSpace(const Value& value) const;
  Value clearField(const Value& value) const;
  Value setFieldToValue(const Value& value, const Value& newValue) const;
  Value setIfNotSet(const Value& value, const Value& defaultVal) const;
  Value setStringIfNotSet(const Value& value, const Value& defaultVal) const;

  // Record steps for any entity.
  Dictionary replaceFromStringValuesOfRecord(Dictionary record, const Value& target, const Value& replacement) const;
  Dictionary replaceLineFeedFromStringValuesOfRecord(Dictionary record, const Value& replacement) const;

  // Standard steps, one per entity.
  std::optional<Dictionary> standardFormatContact(Dictionary contact) const;
  std::optional<Dictionary> standardFormatStreetAddresses(Dictionary address) const;
  std::optional<Dictionary> standardFormatURL(Dictionary url) const;
  std::optional<Dictionary> standardFormatEMail(Dictionary email) const;
  std::optional<Dictionary> standardFormatPhoneNumber(Dictionary number) const;
  std::optional<Dictionary> standardFormatEvent(Dictionary event) const;
  std::optional<Dictionary> standardFormatTask(Dictionary task) const;
  std::optional<Dictionary> standardFormatRecurrence(Dictionary recurrence) const;

  // Contacts.
  Dictionary putFullAddressInStreetField(Dictionary address, const Value& separator, int maxLength,
                                         bool clearItAfter) const;
  // For a contact without names. A maximum of 0 or less does not cut.
  Dictionary putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter, int maxLength) const;
  Dictionary putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter) const;
  Dictionary putCompanyInFirstName(Dictionary contact, bool clearItAfter) const;
  Dictionary putCompanyInFirstName(Dictionary contact) const;
  Dictionary formatContactSonyEricsson(Dictionary contact, bool clearCompanyName, bool removeSemiColon) const;
  Dictionary maxFirstNameAndLastName(Dictionary contact, int length, bool firstNameFirst, bool needsLFCount2X) const;
  Dictionary maxFirstNameAndLastName(Dictionary contact, int length, bool firstNameFirst) const;
  Value removeAllNonDigitButFirstPlus(const Value& value) const;
  Value removeAllNonDigitButFirstPlusS55(const Value& value) const;
  Value maxURLLength(const Value& value, int length) const;
  void formatContactNokiaSeries40SecondEd(GenericDataClass& contact) const;
  void formatContactNokiaSeries40(GenericDataClass& contact, const Value& withMaxDetails,
                                  bool streetAdrIsADetail) const;

  // Calendars: alarms as they join an event or a task.
  std::optional<Dictionary> genericAlarmFilter(const GenericDataClass& object, Dictionary alarm) const;
  std::optional<Dictionary> genericAlarmFilterWithNoAlarmOnEventOrAfter(const GenericDataClass& object,
                                                                        Dictionary alarm) const;
  std::optional<Dictionary> dropAlarmInThePast(const GenericDataClass& object, Dictionary alarm) const;
  std::optional<Dictionary> dropAlarmIfTaskCompleted(const GenericDataClass& object, Dictionary alarm) const;

  // Calendars: fields.
  Value setClassificationIfNotSet(const Value& value) const;
  Value setStatusDefaultIfNotSet(const Value& value) const;
  // The priority as it comes back after the phone has stored it on its scale of 1 to priorityMax. A maximum below 2 is
  // no scale: the invalid-argument exception.
  Value mapPriorityLikeNolt(const Value& value, int withPriorityMax, int noPriorityValue) const;
  Value middayGMT(const Value& value) const;
  Value roundToMidnight(const Value& value) const;
  Value roundCompletionDate(const Value& value) const;
  Value setDefaultDueDateIfNotSet(const Value& value) const;

  // Calendars: records.
  std::optional<Dictionary> convertRecurrenceLimitToDate(Dictionary recurrence) const;
  Dictionary convertRecurrenceLimitToCount(Dictionary recurrence) const;
  Dictionary convertRecurrenceLimitToLastOcurrenceDate(Dictionary recurrence) const;
  // Weekly days in week order, each (day, position) pair once.
  static Dictionary formatRecurrenceSortByDayDays(Dictionary recurrence);
  Dictionary fixAlarmTimeIfDateOnlyDueDate(Dictionary alarm) const;
  Dictionary setTimedDueDate(Dictionary task) const;
  Dictionary setDueDateToCompletionDateIfCompleted(Dictionary task) const;

 private:
  const TavoxRecordSnapshot& snapshot() const;

  std::shared_ptr<const TavoxRecordSnapshot> _snapShot;
  CharacterSet _alljunk;     // All but the digits, "*" and "#".
  CharacterSet _keypadJunk;  // All but the digits, "p", "*" and "#": a pause stays.
  TimeZone _phoneTimeZone;
};

}  // namespace conduit::records
