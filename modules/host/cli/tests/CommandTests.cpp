/*
 * Runs the edit and show commands in-process on a temporary home, and checks the date text that
 * their JSON uses. The Command tests patch the home, then judge the exit status, the message in
 * `err` and what show prints afterwards, so they cover reading, storing and writing together. The
 * Dates test needs no home and calls the two conversions directly.
 */
#include <sstream>

#include "host/cli/Commands.h"
#include "host/cli/Json.h"
#include "kit/Fixtures.h"

namespace conduit::cli {
namespace {

// Each link is given from one side only: ann names ann1, which does not name ann, and gym names
// work and gym1. The start date has an offset and a zone, the end date an offset alone.
constexpr char Example[] = R"({
 "ann":  {"entity": "Contact", "firstName": "Ann", "phoneNumbers": ["ann1"]},
 "ann1": {"entity": "PhoneNumber", "type": "mobile", "value": "+33 6 01 02 03 04"},
 "work": {"entity": "Calendar", "title": "Work"},
 "gym":  {"entity": "Event", "summary": "Gym", "calendar": ["work"], "recurrences": ["gym1"],
          "startDate": "2026-03-03T18:00:00+01:00[Europe/Paris]", "endDate": "2026-03-03T19:00:00+01:00"},
 "gym1": {"entity": "Recurrence", "frequency": "weekly", "interval": 1}})";

// GoogleTest builds a new fixture for each test, so each starts with a home of its own.
class Command : public ::testing::Test {
 protected:
  // Writes to streams of its own, so the message of the last patch stays in the fixture's `err`.
  std::string shown(const Names& entities = {}) {
    std::ostringstream out, err;
    EXPECT_EQ(show(folder.path(), entities, out, err), Done) << err.str();
    return out.str();
  }
  int patch(std::string_view text) {
    // Emptied first, so that `err` holds the message of this one call; the count of lines in the
    // bad patch test relies on it.
    err.str("");
    return edit(folder.path(), text, err);
  }

  kit::TemporaryFolder folder;
  std::ostringstream err;
};

TEST_F(Command, EditKeepsBothEndsOfARelationshipAndShowGivesItBack) {
  ASSERT_EQ(patch(Example), Done) << err.str();
  const std::string all = shown();
  // The patch never gave ann1 a contact, so this end must have been filled in from ann's
  // phoneNumbers. The line breaks and indentation are part of the text searched for.
  EXPECT_NE(all.find(R"("contact": [
      "ann"
    ])"),
            std::string::npos)
      << "one end of a relationship is enough:\n"
      << all;
  EXPECT_NE(all.find(R"("startDate": "2026-03-03T18:00:00+01:00[Europe/Paris]")"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("endDate": "2026-03-03T19:00:00+01:00")"), std::string::npos) << all;
  // Asking for one entity must leave out the others, the contact ann among them.
  EXPECT_EQ(shown({"Recurrence"}).find("ann"), std::string::npos);

  // Deleting the event deletes what it owns; the calendar forgets it.
  ASSERT_EQ(patch(R"({"gym": null, "ann": {"firstName": null, "lastName": "Lee"}})"), Done) << err.str();
  const std::string after = shown();
  // The search for gym also matches gym1, so this one check covers the event, its recurrence and
  // the calendar's link to the event.
  EXPECT_EQ(after.find("gym"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"Ann\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"Lee\""), std::string::npos) << after;
}

TEST_F(Command, BadPatchChangesNothingAndSaysWhereItIsWrong) {
  ASSERT_EQ(patch(Example), Done);
  const std::string before = shown();
  // Each patch has one fault, and the complaint is the part of the message that names its place or
  // kind. The date with +02:00 fails because Paris is at +01:00 on 3 March. The patch naming
  // nobody also adds a valid bob, who must not be kept either.
  const struct {
    const char* patch;
    const char* complaint;
  } cases[] = {
      {"{\"ann\": ", "not JSON"},
      {R"(["ann"])", "must be an object"},
      {R"({"x": {"entity": "Robot"}})", "x: \"entity\""},
      {R"({"x": {"firstName": "Ann"}})", "x: a new record needs"},
      {R"({"ann": {"shoeSize": 42}})", "ann.shoeSize"},
      {R"({"ann": {"firstName": ["Ann"]}})", "ann.firstName: [\"Ann\"] must be text"},
      {R"({"gym": {"startDate": "2026-03-03T18:00:00+02:00[Europe/Paris]"}})", "gym.startDate"},
      {R"({"gym": {"startDate": "yesterday"}})", "gym.startDate"},
      {R"({"ann": {"phoneNumbers": ["work"]}})", "work is a Calendar"},
      {R"({"ann": {"phoneNumbers": ["nobody"]}, "bob": {"entity": "Contact"}})", "no record nobody"},
      {R"({"ann1": {"entity": "Contact"}})", "cannot become"},
  };
  for (const auto& [text, complaint] : cases) {
    EXPECT_EQ(patch(text), BadInput) << text;
    const std::string message = err.str();
    EXPECT_NE(message.find(complaint), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one line: " << message;
  }
  // Compared once after all the cases, so a difference here does not tell which patch caused it.
  EXPECT_EQ(shown(), before);
  std::ostringstream out, showErr;
  EXPECT_EQ(show(folder.path(), {"Robot"}, out, showErr), BadInput);
}

TEST_F(Command, SecondCommandOnAHomeIsToldSo) {
  Error error;
  auto held = HomeLock::acquire(folder.path(), error);
  ASSERT_TRUE(held) << error.description();
  EXPECT_EQ(patch(Example), Failed);
  EXPECT_NE(err.str().find("another conduit command"), std::string::npos) << err.str();
  // The same patch succeeds once the lock is released, which shows that the lock alone stopped it.
  held.reset();
  EXPECT_EQ(patch(Example), Done);
}

TEST_F(Command, DamagedEngineFileIsReportedAndKept) {
  // Plain text stands where the engine's file belongs; the command must fail and leave these bytes
  // as they were.
  kit::writeText(engineFile(folder.path()), "my records");
  EXPECT_EQ(patch(Example), Failed);
  EXPECT_NE(err.str().find("damaged"), std::string::npos) << err.str();
  EXPECT_EQ(kit::readText(engineFile(folder.path())), "my records");
}

// A missing offset or missing seconds are filled in: 18:00[Europe/Paris] in March is written as
// 18:00:00+01:00[Europe/Paris]. Z comes back as +00:00[GMT], while a date without offset and zone
// stays so. The refused texts include 30 February, an unknown zone, a one-digit second, a trailing
// space and a full-width digit.
TEST(Dates, ReadAndWrittenAsRFC9557) {
  const struct {
    const char* text;
    const char* written;  // Empty when the text is no date.
  } cases[] = {{"2026-03-03T18:00:00+01:00[Europe/Paris]", "2026-03-03T18:00:00+01:00[Europe/Paris]"},
               {"2026-03-03T18:00[Europe/Paris]", "2026-03-03T18:00:00+01:00[Europe/Paris]"},
               {"2026-07-03T18:00:00", "2026-07-03T18:00:00"},
               {"2026-07-03T18:00:00Z", "2026-07-03T18:00:00+00:00[GMT]"},
               {"2026-07-03T18:00:00-05:30", "2026-07-03T18:00:00-05:30"},
               {"2026-02-30T18:00:00", ""},
               {"2026-03-03T18:00:00[Mars/Olympus]", ""},
               {"2026-03-03", ""},
               {"2026-03-03T18:00:0", ""},
               {"2026-03-03T18:00:00+0100", ""},
               {"2026-03-03T18:00:00[]", ""},
               {"2026-03-03T18:00:00[Europe/Paris", ""},
               {"2026-03-03T18:00:00[Europe/Paris]Z", ""},
               {"2026-03-03T18:00:00Z[Europe/Paris]", ""},
               {"2026-03-03T18:00:00 ", ""},
               {"２026-03-03T18:00:00", ""}};
  for (const auto& [text, written] : cases) {
    const auto date = dateFromText(text);
    EXPECT_EQ(date ? dateToText(*date) : "", written) << text;
  }
}

}  // namespace
}  // namespace conduit::cli
