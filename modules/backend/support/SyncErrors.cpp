/*
 * Turns a sync error code, or a caught exception, into an Error with texts for people and for
 * logs. The factory reads the data class from the extra user info, picks the wording for it from
 * the syncTexts table or, for code 3000, from the original error, and adds a general description
 * where none is set. It then hands texts and code to errorWithDomain, with some codes merged into
 * one. The free functions at the end decide which errors and exceptions get a sync code and leave
 * the building to kyvErrorWithDomain.
 */
#include "backend/support/SyncErrors.h"

#include <algorithm>
#include <array>

#include "api/TavoxSession.h"
#include "backend/support/FriendlyExceptions.h"
#include "platform/Exception.h"

namespace conduit::inline support {

// Codes mean something only together with their domain, so the checks below compare both.
const char KYVSyncErrorDomain[] = "KYVSyncErrorDomain";

namespace {

// The values index ByDataClass::variants, so their order must stay that of its three-text
// constructor.
enum DataClass { Contacts, Calendars, Both };

// A text in the variants for contacts, for calendars and for both.
struct ByDataClass {
  // Not explicit on purpose of use: a table row can give one literal for all three variants, or
  // nullptr for a text that is absent.
  constexpr ByDataClass(const char* all = nullptr) : variants{all, all, all} {}
  constexpr ByDataClass(const char* contacts, const char* calendars, const char* both)
      : variants{contacts, calendars, both} {}

  std::array<const char*, 3> variants;
};

// The rows of syncTexts are filled by position, so moving a field here means moving a column in
// every row. Fields that a row leaves out stay null, and textOf turns them into no text at all.
struct SyncCodeTexts {
  int code;
  ByDataClass technicalDescription;
  ByDataClass shortFailureDescription;
  ByDataClass failureDescription;
  // One wording serves all data classes; it becomes a ByDataClass with three equal variants when
  // tableTexts passes it to textOf.
  const char* recoverySuggestion = nullptr;
  // Concerns the technical description only; tableTexts has the other texts localized whatever
  // this says.
  bool isLocalized = true;
};

// The codes that the factory registers for KYVSyncErrorDomain. Being listed does not require a row
// in syncTexts: 4002, 4004 and 4011 have none and get only the general description from
// syncFailed.
constexpr int syncCodes[] = {4001, 4002, 4003, 4004, 4005, 4020, 4021, 4019, 4010, 4011, 3000,
                             4242, 9000, 9001, 9002, 9003, 9500, 5000, 6000, 6001, 6002, 7000,
                             1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1500};

// The error description of every code except 1004, which brings its own.
constexpr ByDataClass syncFailed = {"Contact synchronization failed", "Calendar synchronization failed",
                                    "Contacts and calendars synchronization failed"};
constexpr ByDataClass phoneRefused = {"Phone refused some contacts", "Phone refused some calendar events",
                                      "Phone refused some contacts or calendar events"};
// Shared by 5000 and the four codes that builtCode merges into it, so the failure text fits the
// merged code whichever of them was asked for.
constexpr ByDataClass phoneRefusedFailure = {
    "The phone could not store some of your contacts. The following contacts will not be synchronized:",
    "The phone could not store some of your calendar events. The following events will not be synchronized:",
    "The phone could not store some of your contacts and calendar events. The following contacts and events will not "
    "be synchronized:"};

// The English texts serve as keys for localizedErrorText, so a change of wording here has to be
// made for the translations as well.
constexpr char SyncEngineShort[] = "Error while talking to the sync engine";
constexpr char SyncEngineFailure[] = "An error occurred while talk the sync engine on your computer.";
constexpr char SyncEngineRecovery[] = "If this error occurs again, you might need to restart your computer.";
// The "%@" is not filled in by this table or by textOf; it is still in the English text when that
// is handed on.
constexpr char DisabledClasses[] =
    "Synchronization of the following data is disabled on your phone: %@. Please enable them on your phone, or "
    "disable them in Tavox.";
constexpr char CommunicationError[] = "Communication error";
constexpr char CommunicationFailure[] = "An communication error occurred during the synchronization.";
constexpr char PushFailed[] =
    "There was an error pushing some changes to the phone. The synchronization may have been canceled on the phone.";
constexpr char GetFailed[] =
    "There was an error getting data from the phone. The synchronization may have been canceled on the phone.";
// Also what a caller sees for 9004, which tableCode sends to the row of 9002.
constexpr char CalendarFull[] = "Phone's calendar is full";

// Each row: code, technical text, short failure text, failure text, recovery suggestion. A row that repeats a text
// uses one key for both. 3000 is made from the original error instead (connectionFailed).
constexpr SyncCodeTexts syncTexts[] = {
    {1000, "An exception occurred while synchronizing.", "Internal error"},
    {1001, "Cannot get changes from the sync engine, the session may have been canceled.", SyncEngineShort,
     SyncEngineFailure, SyncEngineRecovery},
    {1002, "Cannot connect to the sync engine", SyncEngineShort, SyncEngineFailure, SyncEngineRecovery},
    {1003, "No dataclass to sync", "No dataclass to sync"},
    {1004, DisabledClasses, DisabledClasses, DisabledClasses},
    {1005, "Synchronization canceled", "Synchronization canceled", "Synchronization has been canceled."},
    {1006, "Cannot register the phone for synchronization."},
    {1007, "Phone is already registered for synchronization."},
    {1008, "Phone is already synchronizing.", "Phone is already synchronizing."},
    {1009, "Synchronization canceled on device", "Synchronization canceled on device",
     "Synchronization has been canceled on device."},
    // Only developers meet this one.
    {1500, "The replayer is activated.  Deactivate it to perform regular sync.", nullptr, nullptr, nullptr, false},
    {4001,
     "Delete failed",
     {"Error while erasing contacts", "Error while erasing calendar events",
      "Error while erasing contacts and calendar events"},
     {"The connection to the phone was lost while erasing all the contacts on the phone.",
      "The connection to the phone was lost while erasing all the calendar events on the phone.",
      "The connection to the phone was lost while erasing all the contacts and calendar events on the phone."}},
    {4003,
     "The connection was lost while getting some records from the phone.",
     {"Error while getting all contacts.", "Error while getting all calendar.",
      "Error while getting all contacts and calendars."},
     {"The connection to the phone was lost while getting all the contacts from the phone.",
      "The connection to the phone was lost while getting all the calendar from the phone.",
      "The connection to the phone was lost while getting all the contacts and events from the phone."}},
    {4005,
     "The connection was lost while deleting some records on the phone.",
     {"Error while erasing some contacts", "Error while erasing some calendar events",
      "Error while erasing some contacts and calendar events"},
     {"The connection to the phone was lost while erasing some contacts on the phone.",
      "The connection to the phone was lost while erasing some calendar events on the phone.",
      "The connection to the phone was lost while erasing some contacts and calendar events on the phone."}},
    {4010, "Protocol error while talking to the phone", CommunicationFailure, CommunicationError},
    {4019, "Negotiation with the phone failed.", "Phone is busy",
     "Device is not available or synchronization was canceled. Close dialogs and applications on the phone and try "
     "again."},
    {4020, PushFailed, CommunicationError, PushFailed},
    {4021, GetFailed, CommunicationError, GetFailed},
    {4242, CommunicationError, CommunicationError, "The connection was lost while talking to the phone."},
    {5000, phoneRefused, phoneRefused, phoneRefusedFailure},
    {6000, "The phone failed to handle the deletion", "The phone failed to handle the deletion", phoneRefusedFailure},
    {6001, "The phone failed to handle the addition", "The phone failed to handle the addition", phoneRefusedFailure},
    {6002, "The phone failed to handle the modification", "The phone failed to handle the modification",
     phoneRefusedFailure},
    {7000, "Change can\\U2019t be send to the phone", "Change can\\U2019t be send to the phone", phoneRefusedFailure},
    {9000, "Phone Memory full", "Phone Memory full", "The phone memory is full.",
     "Please delete some data on your phone or change the filtering options and synchronize again."},
    {9001, "Phone's address book full", "Phone's address book full", "The phone's address book is full.",
     "Reduce the number of contacts that you're trying to sync, or delete some contacts on your phone. Then try "
     "syncing again."},
    {9002, CalendarFull, CalendarFull, "Your phone's calendar is full.",
     "Reduce the number of events that you're trying to sync, or delete some events on your phone. Then try syncing "
     "again."},
    {9003, "Phone's task is full", "Phone's task is full", "Your phone's task is full.",
     "Reduce the number of tasks that you're trying to sync, or delete some tasks on your phone. Then try syncing "
     "again."},
    {9500, "Forbidden modification made on the phone", "Forbidden modification made on the phone",
     "Changing %@ on the phone is not allowed. These changes have been ignored:"},
};

// The names are matched exactly. A missing or different name reads as Both, whose wording covers
// either kind of data.
DataClass dataClassOf(const Dictionary& extraUserInfo) {
  const std::string& name = extraUserInfo[KYVDataClassErrorInfoKey].textValue();
  return name == "Contacts" ? Contacts : name == "Calendars" ? Calendars : Both;
}

// 9004 is not declared, but callers may still ask for it: it reads as a full calendar.
int tableCode(int code) { return code == 9004 ? 9002 : code; }

// The kinds of refusal are all refusals to the host: it shows one list of what the phone would not take.
int builtCode(int code) { return code == 6000 || code == 6001 || code == 6002 || code == 7000 ? 5000 : code; }

// A null variant gives no text instead of an empty one, which lets kyvErrorWithDomain see that a
// description is still to be filled in.
std::optional<ErrorText> textOf(const ByDataClass& text, DataClass dataClass, bool isLocalized) {
  const char* english = text.variants[dataClass];
  if (!english) return std::nullopt;
  return isLocalized ? ErrorText(localizedErrorText(english)) : ErrorText(english);
}

// Finds the row by the code as the caller gave it, apart from 9004, and not by the merged code, so
// 6000, 6001 and 6002 keep their separate technical texts.
ErrorTexts tableTexts(int code, DataClass dataClass) {
  const auto row = std::ranges::find(syncTexts, tableCode(code), &SyncCodeTexts::code);
  // A code without a row is no failure: the texts stay empty and the caller adds the general
  // description.
  if (row == std::end(syncTexts)) return {};
  ErrorTexts texts{.shortFailureDescription = textOf(row->shortFailureDescription, dataClass, true),
                   .failureDescription = textOf(row->failureDescription, dataClass, true),
                   .recoverySuggestion = textOf(row->recoverySuggestion, dataClass, true),
                   .technicalDescription = textOf(row->technicalDescription, dataClass, row->isLocalized)};
  // The list of disabled classes is the one thing people need to read here.
  if (code == 1004) texts.errorDescription = texts.technicalDescription;
  return texts;
}

// The original error's description is text from outside, shown as it stands.
ErrorTexts connectionFailed(const Error& originalError) {
  // Both the original error and its description may be absent; either way the localized text below
  // takes their place, so the technical and short texts are never missing.
  const std::optional<std::string> description = originalError ? errorDescription(originalError) : std::nullopt;
  const ErrorText technical =
      description ? ErrorText::verbatim(*description) : ErrorText(localizedErrorText("Could not connect to the phone"));
  return {.shortFailureDescription = technical,
          .failureDescription = localizedErrorText("Connection to the phone failed."),
          .recoverySuggestion = localizedErrorText(
              "Please make sure that your phone is turned on. If this error occurs again, please restart your phone."),
          .technicalDescription = technical};
}

// Exceptions of the program's own type carry a name and user info besides the reason; for others
// only what() is known. "reason" is the one key that is present in both cases, so readers of the
// dictionary must allow for the others to be missing.
Dictionary exceptionInfo(const std::exception& exception) {
  if (const auto* ours = dynamic_cast<const Exception*>(&exception)) {
    return {{"name", ours->name()}, {"reason", ours->reason()}, {"userInfo", ours->userInfo()}};
  }
  return {{"reason", exception.what()}};
}

}  // namespace

// Registration is a side effect of construction; going through defaultFactory makes it happen
// once, at the first use.
KYVSyncErrorFactory::KYVSyncErrorFactory() { registerErrorCodes(syncCodes, KYVSyncErrorDomain); }

// The language guarantees that the static is initialised once even when several threads arrive
// together. The object is never deleted, so it can still be used while other statics are destroyed
// at exit.
const KYVSyncErrorFactory& KYVSyncErrorFactory::defaultFactory() {
  static const auto* factory = new KYVSyncErrorFactory;
  return *factory;
}

// For 6001 and "Contacts" the technical text is "The phone failed to handle the addition", the
// description "Contact synchronization failed" and the code of the result 5000. The texts
// therefore have to be looked up before builtCode changes the code. The domain has no part in the
// choice of texts.
Error KYVSyncErrorFactory::kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo,
                                              const Error& originalError, const Dictionary& extraUserInfo) const {
  const DataClass dataClass = dataClassOf(extraUserInfo);
  ErrorTexts texts = code == 3000 ? connectionFailed(originalError) : tableTexts(code, dataClass);
  if (!texts.errorDescription) texts.errorDescription = textOf(syncFailed, dataClass, true);
  return errorWithDomain(domain, builtCode(code), extraUserInfo, additionalInfo, texts, originalError);
}

// Gives an error from another domain the sync code of the phase it happened in; with `code` 4020,
// a protocol error 4010 becomes 4020. Any other sync error is already more exact and is returned
// as it is. The new error takes `code` and `additionalInfo`, and nothing from the old one.
Error reinterpretOnSyncDomainWithCode(const Error& error, int code, const Value& additionalInfo) {
  // A protocol error says only that the link broke; the phase knows what was being done.
  if (error.domain() == KYVSyncErrorDomain && error.code() != 4010) return error;
  // An abort has to stay recognisable as one, so it is not covered by the code of a phase.
  if (isAbortError(error)) return error;
  return kyvErrorWithDomain(KYVSyncErrorDomain, code, additionalInfo);
}

// Errors that the factory built for 6000, 6001, 6002 or 7000 carry 5000, so they match 5000 here
// and not the code first asked for.
bool isSyncErrorMatchingCode(const Error& error, int code) {
  return error.code() == code && error.domain() == KYVSyncErrorDomain;
}

Error kyv_syncError(const std::exception& exception) {
  const auto* ours = dynamic_cast<const Exception*>(&exception);
  // Comes before the general case, or a canceled session would be reported as the internal error
  // 1000.
  if (ours && ours->name() == TavoxSessionCancelledException) return kyvErrorWithDomain(KYVSyncErrorDomain, 1005);
  // The empty braces stand for the original error, as an exception comes without one; its details
  // travel in the extra user info under KYVSyncExceptionKey.
  return kyvErrorWithDomain(KYVSyncErrorDomain, 1000, exceptionDescription(exception), {},
                            Dictionary{{KYVSyncExceptionKey, exceptionInfo(exception)}});
}

}  // namespace conduit::inline support
