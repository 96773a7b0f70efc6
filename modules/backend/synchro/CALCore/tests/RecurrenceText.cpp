/*
 * Builds recurrence and event records from compact rule and date texts, and turns resulting dates
 * back into text for comparison. recurrenceFrom cuts a rule at its semicolons and each part at its
 * equals sign, then passes the value to the small parsers above it. The input must be well formed:
 * rule parts with other names are passed over and nothing reports an error.
 */
#include "RecurrenceText.h"

#include <charconv>

#include "backend/synchro/CALCore/CALRecords.h"

namespace conduit::calcore::test {
namespace {

// Text without a leading number leaves the value at 0; BYDAY relies on this for entries that have
// no position.
int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Empty text gives no parts, and a separator at the very end adds no empty one: "1,2," gives "1"
// and "2".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return parts;
}

Array numbers(std::string_view list) {
  Array values;
  for (const std::string_view part : split(list, ',')) values.push_back(number(part));
  return values;
}

// The index found here is used in DayNames, so both lists must keep the same order, Sunday first.
const char* dayName(std::string_view twoLetters) {
  constexpr std::string_view Abbreviations[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (int day = 0; day < 7; ++day)
    if (twoLetters == Abbreviations[day]) return DayNames[day];
  return "noday";
}

}  // namespace

CalendarDate dateFrom(std::string_view text, TimeZone zone) {
  // The length alone tells a day from a date with time.
  if (text.size() == 8)
    return allDayDateWithYear(number(text.substr(0, 4)), number(text.substr(4, 2)), number(text.substr(6, 2)));
  // The fields sit at fixed offsets, and the "T" at offset 8 is skipped. In "19970902T090000" the
  // hour is read from offset 9.
  const CivilTime time{number(text.substr(0, 4)), number(text.substr(4, 2)),  number(text.substr(6, 2)),
                       number(text.substr(9, 2)), number(text.substr(11, 2)), number(text.substr(13, 2))};
  return CalendarDate(time, text.ends_with('Z') ? TimeZone::gmt() : zone);
}

Dictionary recurrenceFrom(std::string_view rule, TimeZone zone) {
  Dictionary recurrence{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Recurrence}};
  for (const std::string_view part : split(rule, ';')) {
    const std::string_view name = part.substr(0, part.find('=')), value = part.substr(part.find('=') + 1);
    if (name == "FREQ") {
      std::string frequency(value);
      // The record holds frequencies in lower case, so "WEEKLY" is stored as "weekly".
      for (char& letter : frequency) letter = static_cast<char>(std::tolower(letter));
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Frequency, frequency);
    } else if (name == "INTERVAL") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Interval, number(value));
    } else if (name == "COUNT") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Count, number(value));
    } else if (name == "UNTIL") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Until, dateFrom(value, zone));
    } else if (name == "WKST") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Weekstartday, dayName(value));
    } else if (name == "BYMONTH") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Bymonth, numbers(value));
    } else if (name == "BYWEEKNO") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Byweeknumber, numbers(value));
    } else if (name == "BYYEARDAY") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Byyearday, numbers(value));
    } else if (name == "BYMONTHDAY") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Bymonthday, numbers(value));
    } else if (name == "BYSETPOS") {
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Bysetpos, numbers(value));
    } else if (name == "BYDAY") {
      // The two arrays run in parallel, one position for each day: "TU,-1FR" gives the names for
      // TU and FR with the positions 0 and -1, where 0 means that none was written.
      Array days, positions;
      for (const std::string_view entry : split(value, ',')) {
        // The last two letters are the day and whatever stands before them is the position, so an
        // entry needs at least two characters.
        days.push_back(dayName(entry.substr(entry.size() - 2)));
        positions.push_back(number(entry.substr(0, entry.size() - 2)));
      }
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydaydays, days);
      recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydayfreq, positions);
    }
  }
  return recurrence;
}

Dictionary eventFrom(const CalendarDate& start, bool allDay, std::optional<CalendarDate> end) {
  Dictionary event{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                   {TavoxAttribute_Calendars_Event_StartDate, start},
                   {TavoxAttribute_Calendars_Event_AllDay, allDay}};
  // Without an end the key is left out altogether, so the record simply lacks an end date.
  if (end) event.set(TavoxAttribute_Calendars_Event_EndDate, *end);
  return event;
}

std::string isoText(const std::vector<CALDate>& dates) {
  std::string text;
  for (const CALDate& date : dates) text += (text.empty() ? "" : " ") + date.isoStringRepresentation();
  return text;
}

}  // namespace conduit::calcore::test
