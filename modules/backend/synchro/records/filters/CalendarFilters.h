#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/filters/RecordFilter.h"
#include "platform/CalendarDate.h"
#include "platform/Export.h"

// Engine record filters for events and tasks: inconsistent events, events outside a window of dates, events older
// than a reference date, tasks completed before a date, and all-day events. The host makes and installs them (the
// event transformer also hands the old-event filter to the host); Corlane asks them on a thread of its own. They are
// immutable; the old-event filter reaches the running sync through the locked registry of syncs, at each decision.
// Dates compare by their instant.
namespace conduit::records {

// Refuses what a phone cannot make sense of: several rules, a rule on an occurrence, an occurrence without its series
// or its date, and an event that ends before it starts.
class CONDUIT_EXPORT KYVSyncFilterBrokenEvent : public RecordFilter {
 public:
  static std::shared_ptr<KYVSyncFilterBrokenEvent> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncFilterBrokenEvent"; }
  Names supportedEntityNames() const override;
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
};

// Keeps the events that touch the window; a recurring event is kept whatever its dates, since its occurrences may.
class CONDUIT_EXPORT KYVSyncEventFilterWindow : public RecordFilter {
 public:
  // One side at least; an open side is none.
  KYVSyncEventFilterWindow(std::optional<CalendarDate> startDate, std::optional<CalendarDate> endDate);
  static std::shared_ptr<KYVSyncEventFilterWindow> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncEventFilterWindow"; }
  std::string description() const override;
  Names supportedEntityNames() const override;
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  Value toValue() const override;

 private:
  // Archives are taken as they are, even with neither side.
  struct Unchecked {};
  KYVSyncEventFilterWindow(std::optional<CalendarDate> startDate, std::optional<CalendarDate> endDate, Unchecked);

  std::optional<CalendarDate> _startDate;
  std::optional<CalendarDate> _endDate;
};

// Keeps the events that start at the reference date or later, and the simple yearly ones (birthdays) that began
// before it. Whether a rule is simple is read through the running sync of the client.
class CONDUIT_EXPORT KYVSynctFilterOldEvent : public RecordFilter {
 public:
  KYVSynctFilterOldEvent(CalendarDate referenceDate, std::string clientId);
  static std::shared_ptr<KYVSynctFilterOldEvent> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSynctFilterOldEvent"; }
  std::string description() const override;
  Names supportedEntityNames() const override;
  // By the reference date; a filter of an older archive, without client, equals nothing.
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  Value toValue() const override;

 private:
  // Archives of older versions have no client.
  struct Archived {};
  KYVSynctFilterOldEvent(CalendarDate referenceDate, std::optional<std::string> clientId, Archived);
  bool isSimpleYearlyEvent(const Dictionary& record) const;

  CalendarDate _referenceDate;
  std::optional<std::string> _clientId;
};

// Keeps the tasks not completed before the date.
class CONDUIT_EXPORT KYVSyncTaskFilterCompleted : public RecordFilter {
 public:
  explicit KYVSyncTaskFilterCompleted(CalendarDate date);
  static std::shared_ptr<KYVSyncTaskFilterCompleted> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncTaskFilterCompleted"; }
  std::string description() const override;
  Names supportedEntityNames() const override;
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  Value toValue() const override;

 private:
  CalendarDate _date;
};

// Refuses all-day events.
class CONDUIT_EXPORT KYVSyncEventFilterAllDay : public RecordFilter {
 public:
  static std::shared_ptr<KYVSyncEventFilterAllDay> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncEventFilterAllDay"; }
  Names supportedEntityNames() const override;
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
};

}  // namespace conduit::records
