/*
 * Decides which calendar events and tasks take part in a sync. Each filter reads a few fields of a
 * record, reaches a yes or no and returns it through decided together with the record and its
 * identifier. Filters with settings write them in toValue under the keys that their fromValue
 * reads back, and a value of the wrong kind there yields null instead of a filter. The
 * broken-event and all-day filters have no settings, so they leave comparison to the base class.
 * The old-event filter alone needs more than the record: it fetches the recurrence rule from the
 * running sync of its client.
 */
#include "backend/synchro/records/filters/CalendarFilters.h"

#include <utility>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/SyncContext.h"
#include "platform/Archive.h"

namespace conduit::records {
namespace {

// A date, or nothing for a value of another kind.
bool isDateOrAbsent(const Value& value) { return value.isAbsent() || value.date(); }

// The caller names the text for a missing date, because an open start and an open end read
// differently in the log: a window with only an end shows "-oo" on its left side.
std::string describeDate(const std::optional<CalendarDate>& date, std::string_view open) {
  return date ? date->description() : std::string(open);
}

// The refusals of a broken event, or nothing for an event that holds together.
const char* brokenEventProblem(const Dictionary& event) {
  // Only the number of linked rules matters here; the rules themselves are not opened.
  const std::size_t rules = event[TavoxRelationship_Calendars_Event_Recurrences].elements().size();
  const bool main = !event[TavoxRelationship_Calendars_Event_MainEvent].elements().empty();
  const bool dated = event[TavoxAttribute_Calendars_Event_OriginalDate].isPresent();
  // The tests run from the rules down to the dates, and the first problem found is the one
  // reported. An event with two rules and a wrong end date is logged as "too many rules" only.
  if (rules >= 2) return "too many rules";
  // A single rule settles the answer on this line, so everything below deals with events that have
  // no rule. A repeating event is the series itself, hence it may carry neither an original date
  // nor a main event. With both, the original date is the one reported.
  if (rules == 1) return dated ? "repeating with an original date!" : main ? "repeating with a main event!" : nullptr;
  // A detached occurrence needs both its main event and its original date, and a plain event has
  // neither. These two lines let through exactly those two combinations.
  if (main && !dated) return "hasMainEvent but !hasOriginalDate";
  if (dated && !main) return "hasOriginalDate but !hasMainEvent ";
  const std::optional<CalendarDate> start = event[TavoxAttribute_Calendars_Event_StartDate].date();
  const std::optional<CalendarDate> end = event[TavoxAttribute_Calendars_Event_EndDate].date();
  // The comparison needs both dates, so an event lacking either one passes. Equal dates pass too:
  // an event from 9:00 to 9:00 has no length but is not broken.
  if (start && end && *start > *end) return "startDate is after endDate";
  return nullptr;
}

}  // namespace

// Broken events.

std::shared_ptr<KYVSyncFilterBrokenEvent> KYVSyncFilterBrokenEvent::fromValue(const Value&) {
  // The archive is not read, since the filter has nothing to restore.
  return decoded<KYVSyncFilterBrokenEvent>(Decode);
}

Names KYVSyncFilterBrokenEvent::supportedEntityNames() const { return {TavoxEntity_Calendars_Event}; }

bool KYVSyncFilterBrokenEvent::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("call with %@ and %@", description(), describeFilter(other));
  return answered(RecordFilter::isEqual(other));
}

bool KYVSyncFilterBrokenEvent::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // Null means that the event holds together, which is why the decision below is the negation of
  // the pointer.
  const char* problem = brokenEventProblem(record);
  if (problem) QVL_LOG("%s", problem);
  return decided(!problem, identifier, record);
}

// Window.

KYVSyncEventFilterWindow::KYVSyncEventFilterWindow(std::optional<CalendarDate> startDate,
                                                   std::optional<CalendarDate> endDate)
    : KYVSyncEventFilterWindow(startDate, endDate, Unchecked()) {
  // The check runs once the delegated constructor has set both fields. Only this constructor makes
  // it; decoding calls the tagged one directly and so gets past it.
  KYV_ASSERT(_startDate || _endDate);
}

KYVSyncEventFilterWindow::KYVSyncEventFilterWindow(std::optional<CalendarDate> startDate,
                                                   std::optional<CalendarDate> endDate, Unchecked)
    : _startDate(startDate), _endDate(endDate) {}

std::shared_ptr<KYVSyncEventFilterWindow> KYVSyncEventFilterWindow::fromValue(const Value& archive) {
  const Value& start = archive["startDate"];
  const Value& end = archive["endDate"];
  // An absent side is an open one, but a side that is present and not a date fails the whole
  // decoding. Treating it as open would silently widen the window.
  if (!isDateOrAbsent(start) || !isDateOrAbsent(end)) return nullptr;
  // An archive with neither date is taken as it is: such a window keeps every event that has a start.
  auto filter =
      std::shared_ptr<KYVSyncEventFilterWindow>(new KYVSyncEventFilterWindow(start.date(), end.date(), Unchecked()));
  QVL_LOG(Decode, filter->description());
  return filter;
}

std::string KYVSyncEventFilterWindow::description() const {
  return formatText("<%@:[%@, %@]>", RecordFilter::description(), describeDate(_startDate, "-oo"),
                    describeDate(_endDate, "+oo"));
}

Names KYVSyncEventFilterWindow::supportedEntityNames() const { return {TavoxEntity_Calendars_Event}; }

bool KYVSyncEventFilterWindow::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("call with %@ and %@", description(), describeFilter(other));
  const KYVSyncEventFilterWindow* filter = sameClass(*this, other);
  // The optionals compare as wholes: two open sides are equal, and an open side differs from any
  // date. The null test must come first, as the other filter may be of another class.
  return answered(filter && filter->_startDate == _startDate && filter->_endDate == _endDate);
}

bool KYVSyncEventFilterWindow::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::optional<CalendarDate> start = record[TavoxAttribute_Calendars_Event_StartDate].date();
  // This test precedes the one for recurrences, so even a repeating event is refused when it has
  // no start.
  if (!start) {
    QVL_LOG("event with no start date: %@", record);
    return decided(false, identifier, record);
  }
  if (!record[TavoxRelationship_Calendars_Event_Recurrences].elements().empty())
    return decided(true, identifier, record);
  // An event without an end counts as a single instant at its start, which lets both comparisons
  // below work unchanged.
  const CalendarDate end = record[TavoxAttribute_Calendars_Event_EndDate].date().value_or(*start);
  // Both limits belong to the window. With a window from March 10 to March 20, an event from March
  // 8 to March 10 at the same instant is kept, and one that ends a second earlier is too old.
  // Likewise, an event starting exactly at the end limit is kept.
  if (_startDate && end < *_startDate) {
    QVL_LOG("event too old");
    return decided(false, identifier, record);
  }
  if (_endDate && *_endDate < *start) {
    QVL_LOG("event too young");
    return decided(false, identifier, record);
  }
  return decided(true, identifier, record);
}

Value KYVSyncEventFilterWindow::toValue() const {
  // The keys must stay the same as those fromValue reads, or existing archives would lose their
  // limits.
  return withKeys(RecordFilter::toValue(), {{"startDate", _startDate}, {"endDate", _endDate}});
}

// Old events.

KYVSynctFilterOldEvent::KYVSynctFilterOldEvent(CalendarDate referenceDate, std::string clientId)
    : KYVSynctFilterOldEvent(referenceDate, std::optional<std::string>(std::move(clientId)), Archived()) {}

// The tag separates this constructor from the public one, which requires a client. It is the only
// way to build a filter whose client is absent, a state that isEqual tests for.
KYVSynctFilterOldEvent::KYVSynctFilterOldEvent(CalendarDate referenceDate, std::optional<std::string> clientId,
                                               Archived)
    : _referenceDate(referenceDate), _clientId(std::move(clientId)) {}

std::shared_ptr<KYVSynctFilterOldEvent> KYVSynctFilterOldEvent::fromValue(const Value& archive) {
  const std::optional<CalendarDate> reference = archive["referenceDate"].date();
  const Value& clientId = archive["clientId"];
  // The reference date is required, while the client may be absent; a client that is present but
  // not text fails the decoding.
  if (!reference || !isTextOrAbsent(clientId)) return nullptr;
  auto filter = std::shared_ptr<KYVSynctFilterOldEvent>(
      new KYVSynctFilterOldEvent(*reference, optionalText(clientId), Archived()));
  QVL_LOG(WeAreDecoded, filter->description());
  return filter;
}

std::string KYVSynctFilterOldEvent::description() const {
  return formatText("<%@:[x >= %@]>", RecordFilter::description(), _referenceDate);
}

Names KYVSynctFilterOldEvent::supportedEntityNames() const { return {TavoxEntity_Calendars_Event}; }

bool KYVSynctFilterOldEvent::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("call with %@ and %@", description(), describeFilter(other));
  // This comes before any look at the other filter, so a filter without a client is not even equal
  // to itself.
  if (!_clientId) {
    // Archives of older versions lack the client: such a filter gives way to any new one.
    QVL_LOG("Migrating from a previous version answer is no");
    return false;
  }
  const KYVSynctFilterOldEvent* filter = sameClass(*this, other);
  return answered(filter && filter->_referenceDate == _referenceDate);
}

bool KYVSynctFilterOldEvent::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::optional<CalendarDate> start = record[TavoxAttribute_Calendars_Event_StartDate].date();
  // Without a start the event is refused at once, and its rule is not looked up, even if it is a
  // yearly one.
  if (!start) return decided(false, identifier, record);
  // The date is tested first because it needs no sync. With a reference of January 1 at midnight,
  // an event starting at that instant is kept here, while one starting on December 31 is kept only
  // if its rule is simple and yearly.
  if (*start >= _referenceDate) return decided(true, identifier, record);
  const bool keep = isSimpleYearlyEvent(record);
  if (keep) QVL_LOG("simple yearly repeating event, we let it go before we will translate it later");
  return decided(keep, identifier, record);
}

bool KYVSynctFilterOldEvent::isSimpleYearlyEvent(const Dictionary& record) const {
  const Names rules = record[TavoxRelationship_Calendars_Event_Recurrences].names();
  // An old event without a rule ends here and is refused, as is one with several rules. The lookup
  // below therefore asks for exactly one identifier.
  if (rules.size() != 1) return false;
  // The rule lives in the engine's snapshot of the running sync, looked up now, and used while it cannot detach.
  return context::SyncContext::withManagerForClientIdentifier(
      _clientId.value_or(std::string()), [&](context::SyncContext* sync) {
        // With no sync running for the client the rule cannot be read, so an old event is refused
        // even if it is a yearly one.
        if (!sync) {
          QVL_LOG("we should have a manager here");
          return false;
        }
        // The shared pointer keeps the snapshot alive during the lookup. A missing snapshot is
        // treated like one that does not hold the rule.
        const std::shared_ptr<TavoxRecordSnapshot> snapshot = sync->recordSnapShot();
        const Records found = snapshot ? snapshot->recordsWithIdentifiers(rules) : Records();
        // The emptiness test guards the access to the first entry. As only one identifier was
        // asked for, that entry is the event's rule.
        return !found.empty() && calcore::kyv_isSimpleYearlyEvent(found.begin()->second);
      });
}

Value KYVSynctFilterOldEvent::toValue() const {
  return withKeys(RecordFilter::toValue(), {{"referenceDate", _referenceDate}, {"clientId", _clientId}});
}

// Completed tasks.

KYVSyncTaskFilterCompleted::KYVSyncTaskFilterCompleted(CalendarDate date) : _date(date) {}

std::shared_ptr<KYVSyncTaskFilterCompleted> KYVSyncTaskFilterCompleted::fromValue(const Value& archive) {
  const std::optional<CalendarDate> date = archive["date"].date();
  // There is no default for the date: an archive without one gives no filter.
  if (!date) return nullptr;
  return decoded<KYVSyncTaskFilterCompleted>(Decode, *date);
}

std::string KYVSyncTaskFilterCompleted::description() const {
  return formatText("<%@:%@>", RecordFilter::description(), _date);
}

Names KYVSyncTaskFilterCompleted::supportedEntityNames() const { return {TavoxEntity_Calendars_Task}; }

bool KYVSyncTaskFilterCompleted::isEqual(const TavoxFiltering& other) const {
  QVL_LOG("call with %@ and %@", description(), describeFilter(other));
  const KYVSyncTaskFilterCompleted* filter = sameClass(*this, other);
  return answered(filter && filter->_date == _date);
}

bool KYVSyncTaskFilterCompleted::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::optional<CalendarDate> completed = record[TavoxAttribute_Calendars_Task_CompletionDate].date();
  // An open task has no completion date and is kept whatever the limit. With a limit of May 1 at
  // midnight, a task completed at that instant is kept and one completed on April 30 is refused.
  return decided(!completed || *completed >= _date, identifier, record);
}

Value KYVSyncTaskFilterCompleted::toValue() const { return withKeys(RecordFilter::toValue(), {{"date", _date}}); }

// All-day events.

std::shared_ptr<KYVSyncEventFilterAllDay> KYVSyncEventFilterAllDay::fromValue(const Value&) {
  return decoded<KYVSyncEventFilterAllDay>(WeAreDecoded);
}

Names KYVSyncEventFilterAllDay::supportedEntityNames() const { return {TavoxEntity_Calendars_Event}; }

bool KYVSyncEventFilterAllDay::isEqual(const TavoxFiltering& other) const {
  return answered(RecordFilter::isEqual(other));
}

bool KYVSyncEventFilterAllDay::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // The flag alone decides. Dates and recurrences are not read, so a repeating all-day event is
  // refused as well.
  return decided(!record[TavoxAttribute_Calendars_Event_AllDay].boolValue(), identifier, record);
}

}  // namespace conduit::records
