/*
 * Rebuilds a filter from its archive by looking up the archived class name in a fixed table and
 * calling the function beside it. A table name must match what the class writes as its
 * className(), or its archives come back as null.
 */
#include "backend/synchro/records/filters/RecordFilterClasses.h"

#include "backend/synchro/records/filters/CalendarFilters.h"
#include "backend/synchro/records/filters/ContactFilters.h"
#include "backend/synchro/records/filters/GenericFilters.h"
#include "platform/Archive.h"

namespace conduit::records {
namespace {

// Each fromValue returns a pointer to its own class, but the table needs one function type. This
// wrapper converts the result to the shared interface, and null stays null.
template <class Filter>
std::shared_ptr<TavoxFiltering> decode(const Value& archive) {
  return Filter::fromValue(archive);
}

// The names are those that stored archives carry, misspellings included.
constexpr RecordFilterClass Classes[] = {
    {"KYVSyncFilterByContainer", decode<KYVSyncFilterByContainer>},
    {"KYVSyncFilterHasRelation", decode<KYVSyncFilterHasRelation>},
    {"KYVSyncFilterByID", decode<KYVSyncFilterByID>},
    {"KYVSyncFilterRefuseAll", decode<KYVSyncFilterRefuseAll>},
    {"KYVSyncFilterByGlobalContainer", decode<KYVSyncFilterByGlobalContainer>},
    {"KYVSyncExcludeRecordValueFilter", decode<KYVSyncExcludeRecordValueFilter>},
    {"KYVSyncFilterEmptyContact", decode<KYVSyncFilterEmptyContact>},
    {"KYVSyncContactGroupFilter", decode<KYVSyncContactGroupFilter>},
    {"KYVSyncContactGlobalGroupFilter", decode<KYVSyncContactGlobalGroupFilter>},
    {"KYVSyncMalformedEmailFilter", decode<KYVSyncMalformedEmailFilter>},
    {"KYVSyncFaxFilter", decode<KYVSyncFaxFilter>},
    {"KYVSyncMotorolaPhoneFilter", decode<KYVSyncMotorolaPhoneFilter>},
    {"KYVSyncFilterBrokenEvent", decode<KYVSyncFilterBrokenEvent>},
    {"KYVSyncEventFilterWindow", decode<KYVSyncEventFilterWindow>},
    {"KYVSynctFilterOldEvent", decode<KYVSynctFilterOldEvent>},
    {"KYVSyncTaskFilterCompleted", decode<KYVSyncTaskFilterCompleted>},
    {"KYVSyncEventFilterAllDay", decode<KYVSyncEventFilterAllDay>},
};

}  // namespace

// The span refers to a constant array that lasts as long as the program, so callers may keep it.
std::span<const RecordFilterClass> recordFilterClasses() { return Classes; }

std::shared_ptr<TavoxFiltering> recordFilterFromValue(const Value& archive) {
  const std::string& name = archive[ArchiveClassKey].textValue();
  // The first matching name settles the result: if its fromValue gives null, that null is returned
  // and no other entry is tried.
  for (const RecordFilterClass& filterClass : Classes)
    if (filterClass.name == name) return filterClass.fromValue(archive);
  return nullptr;
}

}  // namespace conduit::records
