// Any bytes given to the vCalendar reader give an event, a to-do or nothing, soon; a record that it read is written,
// what is written reads again, and from the second round on the bytes stay the same.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api/Schema.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "host/corlane/Corlane.h"

namespace conduit::vobject {
namespace {

// Builds the formatting entry of a single attribute: the attribute's name leads to "mappings", a
// list with one dictionary for each pair of engine value and phone value.
Dictionary mapping(std::string_view attribute,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Array list;
  for (const auto& [engine, phone] : pairs)
    list.push_back(Value(Dictionary{{"originalValue", engine}, {"mappedValue", phone}}));
  return {{attribute, Dictionary{{"mappings", Value(std::move(list))}}}};
}

// A phone in a zone of its own, with a mapping for event priorities.
class FuzzedPhone : public context::PhoneDescription {
 public:
  // Both phones of the harness are made from the same client and differ in their zone only, so a
  // difference between them comes from the time arithmetic.
  FuzzedPhone(TavoxClient& client, std::string_view zone) : PhoneDescription(description(), 2) {
    setUpFromClient(client);
    setTimeZone(*TimeZone::named(zone));
  }

  // Static because the constructor calls it for the base class's argument, when no object exists
  // yet. With this mapping the engine's priority "1" is the phone's HIGH, "5" is NORMAL and "9" is
  // LOW.
  static Dictionary description() {
    return {
        {context::FormattingKey, Dictionary{{TavoxEntity_Calendars_Event,
                                             mapping("priority", {{"1", "HIGH"}, {"5", "NORMAL"}, {"9", "LOW"}})}}}};
  }
};

// One part of an alarm line: the property that it fills, and the names of the methods that read
// and write it. The two must be inverse to each other, or the bytes would keep changing from round
// to round.
Value alarmPart(std::string_view key, std::string_view parse, std::string_view gen) {
  return Value(Dictionary{{"CorlaneKey", key}, {"ParseMethod", parse}, {"GenMethod", gen}});
}

// Every part that a description may name: trigger, repeat interval as a duration, repeat count, and a text.
Value allAlarmParts() {
  const Array audio = {alarmPart(TavoxAttribute_Calendars_AudioAlarm_Triggerdate, "parseDate:", "genDate:"),
                       alarmPart(TavoxAttribute_Calendars_AudioAlarm_RepeatInterval, "parseDuration:", "genDuration:"),
                       alarmPart(TavoxAttribute_Calendars_AudioAlarm_RepeatCount, "parseInt:", "genInt:")};
  // Differs from the audio list in its last part, which is a text in place of a repeat count, so
  // that "copyString:" is tried in both directions.
  const Array display = {
      alarmPart(TavoxAttribute_Calendars_DisplayAlarm_Triggerdate, "parseDate:", "genDate:"),
      alarmPart(TavoxAttribute_Calendars_DisplayAlarm_RepeatInterval, "parseDuration:", "genDuration:"),
      alarmPart("description", "copyString:", "copyString:")};
  // The lists are told apart by position, not by a key: audio first, display second, and a third
  // that has no parts.
  return Value(Array{Value(audio), Value(display), Value(Array())});
}

// Holds everything that outlives a single input: one engine, two phones and ten parsers, each
// parser with other options.
struct Harness {
  Harness() {
    folder = std::filesystem::temp_directory_path() / ("vcal-fuzzer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Error error;
    engine = corlane::CorlaneManager::open(folder / "engine.db", error);
    // Far fewer properties than the parsers can meet in an input, so an input may also carry lines
    // for which this phone has no property.
    const Names eventKeys = {TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Event_StartDate,
                             TavoxAttribute_Calendars_Event_EndDate, TavoxAttribute_Calendars_Event_Priority,
                             TavoxRelationship_Calendars_Event_Recurrences};
    const Names taskKeys = {TavoxAttribute_Calendars_Task_Summary, TavoxAttribute_Calendars_Task_DueDate};
    const Dictionary entities{{TavoxEntity_Calendars_Event, Value(eventKeys)},
                              {TavoxEntity_Calendars_Task, Value(taskKeys)}};
    corlane::CorlaneClient* client = engine->registerClient("phone", "Fuzzed", entities, error);
    // Must come before the phones are made, as they set themselves up from this client.
    client->setObject(Value(entities), context::ArchivedEntitiesKey);
    phone = std::make_unique<FuzzedPhone>(*client, "Europe/Paris");          // With daylight-saving time.
    // This zone is 14 hours ahead of GMT, so 12:00 GMT is 02:00 on the next day there. A date
    // taken from the wrong side of that conversion is off by one.
    farEast = std::make_unique<FuzzedPhone>(*client, "Pacific/Kiritimati");  // Where noon GMT is another day.
    // Options are grouped so that each format of all-day events meets other settings for zones,
    // categories, dates and folding. The first set is empty and tries the parser's defaults.
    const Dictionary contexts[] = {
        {},
        {{"supportsTZ", true}, {"supportsGMTDates", true}, {"allDayEventFormat", "AllDayEventOMA"}},
        {{"supportsTZ", true},
         {"maxDAYLIGHTNumber", 2},
         {"allDayEventFormat", "AllDayEventWithoutTime"},
         {"swapAudioAndDisplayAlarms", true},
         {"priorityMax", 1}},
        {{"allDayEventFormat", "AllDayEventCategoriesAndMidnight"},
         {"allDayCategories", Names{"DAY"}},
         {"timedCategories", Names{"MEETING"}},
         {"recurrentCategories", Names{"AGAIN"}},
         {"setExDateTimeWithStartTime", true},
         {"setUntilTimeWithEndTime", true},
         {"untilDateInLocal", true},
         {"exDatesInLocal", true}},
        {{"allDayEventFormat", "AllDayEventFromMidnightTo235900"},
         {"forceCategories", "Café"},
         {"dueDateIsDateOnly", false},
         {"completionDateIsDateOnly", true},
         {"todoPropertyNameMapping", Dictionary{{"DUE", "X-DEADLINE"}}},
         {"vCalRecWeeklyWithWeekDay", false},
         {"encoding", "8BIT"},
         {"escapeBackslash", true}},
        {{"allDayEventFormat", "AllDayEventMidnight"},
         {"setAllDayTimeWithAlarmTime", true},
         {"dueDateAtMidnight", true},
         {"exDatesAreDateOnly", false},
         {"untilDateIsDateOnly", false},
         {"foldingStyle", "FoldingNG"}},
        {{"vCalAlarmPartsDesc", allAlarmParts()}, {"supportsTZ", true}, {"supportsGMTDates", true}},
    };
    // These seven take the places 0 to 6 and the far-eastern ones 7 to 9. An input's first byte
    // picks by place, so adding or moving a set sends saved inputs to other parsers.
    for (const Dictionary& context : contexts) parsers.push_back(std::make_unique<VCalParser>(*phone, context));
    const Dictionary farEastContexts[] = {
        {{"supportsGMTDates", true}, {"allDayEventFormat", "AllDayEventWithoutTime"}},
        {{"supportsTZ", true}, {"supportsGMTDates", true}, {"dueDateIsDateOnly", false}},
        {{"allDayEventFormat", "AllDayEventMidnight"}, {"setExDateTimeWithStartTime", true}},
    };
    for (const Dictionary& context : farEastContexts) {
      parsers.push_back(std::make_unique<VCalParser>(*farEast, context));
    }
  }
  ~Harness() { std::filesystem::remove_all(folder); }

  // Declared in the order of dependence; destruction runs backwards, so the parsers go before the
  // phones and the phones before the engine.
  std::filesystem::path folder;
  std::unique_ptr<corlane::CorlaneManager> engine;
  std::unique_ptr<FuzzedPhone> phone, farEast;
  std::vector<std::unique_ptr<VCalParser>> parsers;
};

// Ends the process, which is how the fuzzer learns that an input failed. As it never returns,
// callers can use an optional right after the check that leads here.
[[noreturn]] void fail(const char* what, const Dictionary& record, const Bytes& written,
                       const std::optional<Bytes>& again) {
  // The bytes have no closing zero, so each text is printed with its length, and a missing second
  // text with length 0. Printing still stops at a zero byte inside the text.
  std::fprintf(stderr, "%s\nread:\n%s\nwritten:\n%.*s\nwritten again:\n%.*s\n", what,
               Value(record).description().c_str(), static_cast<int>(written.size()),
               reinterpret_cast<const char*>(written.data()), again ? static_cast<int>(again->size()) : 0,
               again ? reinterpret_cast<const char*>(again->data()) : "");
  std::abort();
}

}  // namespace
}  // namespace conduit::vobject

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conduit;
  // Made at the first input and kept for all later ones, because opening a database for each input
  // would slow the fuzzer down.
  static vobject::Harness harness;
  if (size == 0) return 0;
  // The first byte chooses the parser and the rest is the object: 17 % 10 gives place 7, the first
  // far-eastern parser. An input of one byte therefore tests an empty object.
  vobject::VCalParser& parser = *harness.parsers[data[0] % harness.parsers.size()];
  const std::optional<Dictionary> record = parser.parseData(ByteView(data + 1, size - 1));
  if (!record) return 0;
  const std::optional<Bytes> written = parser.dumpDataFromObject(*record);
  if (!written) return 0;  // A text that the phone's charset cannot hold, a rule that it cannot say.
  const Bytes first = *written;
  // Read with the parser that wrote it, since another one's options could rightly give other
  // bytes.
  const std::optional<Dictionary> again = parser.parseData(first);
  if (!again) vobject::fail("what it wrote does not read", *record, first, {});
  // A zone that no named zone fits, or a date that the zone lines cannot describe, settles after one more round;
  // anything that moves again, an hour each time, say, is a fault.
  const std::optional<Bytes> second = parser.dumpDataFromObject(*again);
  if (!second) vobject::fail("what it read again does not write", *again, first, {});
  const Bytes settled = *second;
  const std::optional<Dictionary> third = parser.parseData(settled);
  if (!third) vobject::fail("what it wrote again does not read", *again, settled, {});
  const std::optional<Bytes> rewritten = parser.dumpDataFromObject(*third);
  // Compares the second writing with the third, not the first with the second, which leaves the
  // one round for settling. Failing to write at all counts as a change too.
  if (!rewritten || *rewritten != settled) vobject::fail("the bytes changed", *third, settled, rewritten);
  return 0;
}
