// How fast contacts go through the vCard codec: every object of $CONDUIT_CORPUS/vcf, held in memory, is read once per
// round (and written once, from what was read), for a phone whose description holds every contact property with
// mappings for every type. Without a corpus, a few cards of our own stand in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/Schema.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "phones/ContactPhone.h"

namespace conduit::vobject {
namespace {

// Wraps the pairs in the nesting of a formatting entry: "type" holds "mappings", which holds one
// dictionary for each pair. The pair {"home", "HOME"} becomes originalValue "home" on the engine's
// side and mappedValue "HOME" on the phone's; swapping the two would turn the mapping round.
Dictionary typeMapping(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Array list;
  for (const auto& [engine, phone] : pairs) {
    list.push_back(Value(Dictionary{{"originalValue", engine}, {"mappedValue", phone}}));
  }
  return {{"type", Dictionary{{"mappings", Value(std::move(list))}}}};
}

// Each entity has its own table, since the same engine type can need another phone label: "home"
// is HOME;VOICE for a phone number but plain HOME for an e-mail address. A label of several parts
// is a single string, with the semicolons that a vCard property line has.
Dictionary formatting() {
  return {{TavoxEntity_Contacts_PhoneNumber, typeMapping({{"home", "HOME;VOICE"},
                                                          {"work", "WORK;VOICE"},
                                                          {"mobile", "CELL"},
                                                          {"work fax", "WORK;FAX"},
                                                          {"home fax", "HOME;FAX"},
                                                          {"pager", "PAGER"},
                                                          {"other", ""}})},
          {TavoxEntity_Contacts_EmailAddress, typeMapping({{"home", "HOME"}, {"work", "WORK"}, {"other", ""}})},
          {TavoxEntity_Contacts_StreetAddress, typeMapping({{"home", "HOME"}, {"work", "WORK"}, {"other", ""}})},
          {TavoxEntity_Contacts_URL, typeMapping({{"home page", ""}, {"work", "WORK"}, {"home", "HOME"}})},
          {TavoxEntity_Contacts_Date, typeMapping({{"anniversary", "X-ANNIVERSARY"}, {"other", "X-DATE"}})},
          {TavoxEntity_Contacts_RelatedName, typeMapping({{"spouse", "X-SPOUSE"}, {"child", "X-CHILD"}})}};
}

// The index goes into the name, both numbers, the e-mail address, the street, the postal code and
// the UID, so that no two cards are alike. It is not padded, so lengths vary a little: card 7 has
// the postal code 12347 and card 42 has 123442.
std::vector<Bytes> ownCards() {
  std::vector<Bytes> cards;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    // The note is the quoted-printable line among plain ones: =C3=A9 stands for the two UTF-8
    // bytes of é.
    cards.push_back(toBytes("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family" + n + ";Given;;;\r\nFN:Given Family" + n +
                            "\r\nTEL;CELL:+491700000" + n + "\r\nTEL;HOME;VOICE:+49300000" + n +
                            "\r\nEMAIL;INTERNET:user" + n + "@example.org\r\nADR;HOME:;;" + n +
                            " Main Street;Springfield;;1234" + n +
                            ";Germany\r\nORG:Example Works\r\nTITLE:Engineer\r\n"
                            "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9\r\nBDAY:19700215\r\n"
                            "UID:contact-" +
                            n + "\r\nEND:VCARD\r\n"));
  }
  return cards;
}

std::vector<Bytes> corpus() {
  const char* folder = std::getenv("CONDUIT_CORPUS");
  if (!folder) return ownCards();
  std::vector<Bytes> objects;
  // Only an unset variable leads to the built-in cards; a folder without a vcf directory makes
  // this throw.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder) / "vcf")) {
    // Binary mode keeps the line ends as they are stored, which is what the parser is to be timed
    // on.
    std::ifstream file(entry.path(), std::ios::binary);
    objects.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return objects;
}

// One phone for every round: a sync makes its codec once.
struct Setup {
  // The phone is not named in this list, yet its initializer below runs first, because members are
  // built in the order of their declaration. Moving the parser above the phone would hand it a
  // phone that does not exist yet.
  Setup() : parser(*phone, Dictionary{}), objects(corpus()) {}

  testing::ContactPhone phone{testing::ContactPhone::allContactKeys(), formatting()};
  VCardParser parser;
  std::vector<Bytes> objects;
};

// Both benchmarks call this ahead of their timed loop, so loading the cards and making the parser
// are not measured.
Setup& setup() {
  static Setup shared;
  return shared;
}

void ParseVCard(benchmark::State& state) {
  Setup& bench = setup();
  std::int64_t parsed = 0;
  for (auto _ : state) {
    for (const Bytes& object : bench.objects) {
      const std::optional<Dictionary> record = bench.parser.parseData(object);
      // One unreadable card ends the whole benchmark with an error, since a rate that left cards
      // out would look better than it is.
      if (!record) return state.SkipWithError("a card did not read");
      benchmark::DoNotOptimize(record->size());
      ++parsed;
    }
  }
  state.SetItemsProcessed(parsed);
}

void WriteVCard(benchmark::State& state) {
  Setup& bench = setup();
  std::vector<Dictionary> records;
  // The records are made before timing starts. A card that does not read gives an empty record
  // here and not an error, unlike in ParseVCard.
  for (const Bytes& object : bench.objects) records.push_back(bench.parser.parseData(object).value_or(Dictionary()));
  std::int64_t written = 0;
  for (auto _ : state) {
    for (const Dictionary& record : records) {
      const std::optional<Bytes> bytes = bench.parser.dumpDataFromObject(record);
      if (!bytes) return state.SkipWithError("a card was not written");
      benchmark::DoNotOptimize(bytes->data());
      ++written;
    }
  }
  // The total is of cards written over all rounds, so the rate is in cards per second.
  state.SetItemsProcessed(written);
}

BENCHMARK(ParseVCard);
BENCHMARK(WriteVCard);

}  // namespace
}  // namespace conduit::vobject
