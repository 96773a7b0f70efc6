/*
 * Checks what a driver tells the user's side about a sync: counts, progress and warnings. The
 * tests call its reporting methods directly and read the outcome from the status report, from the
 * warning text, or from the notifications that the transport has collected, newest last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/synchro/engine/tests/DriverFixture.h"

namespace conduit::engine::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Reports : public Driver {
 protected:
  float lastPercent() const {
    // Needs at least one notification, since back() on an empty container is undefined.
    return static_cast<float>(transport.notifications.back()[TavoxClientPercentProgressionPhase].realValue());
  }
  // Dereferences the report, which does not exist until the phone has accepted something, so
  // phoneAcceptedAdditions must come first.
  int count(const char* standard, const char* key) { return (*driver().statusReport())[standard][key].intValue(); }
};

TEST_F(Reports, NothingIsReportedBeforeTheFirstAcceptance) {
  EXPECT_FALSE(driver().statusReport());
  EXPECT_FALSE(driver().localizedWarnings());
}

TEST_F(Reports, CountsEachStandardClassAsTheSumOfItsDeviceClasses) {
  // The numbers are pairs of accepted and expected: 1 of 2, 1 of 1 and 1 of 1 make 3 of 4, hence
  // 75 percent.
  driver().phoneAcceptedAdditions(1, 2, 1, 1, 1, 1, "Calendars", "Events");
  EXPECT_FLOAT_EQ(lastPercent(), 75);
  driver().phoneAcceptedAdditions(2, 2, 0, 0, 0, 0, "Calendars", "Tasks");
  driver().phoneAcceptedAdditions(2, 2, 1, 1, 1, 1, "Calendars", "Events");  // Later counts replace earlier ones.
  // Two Events and two Tasks. Had the later Events count been added to the first one, this would
  // be 5.
  EXPECT_EQ(count("Calendars", KYVSyncStatusAdded), 4);
  EXPECT_EQ(count("Calendars", KYVSyncStatusModified), 1);
  EXPECT_EQ(count("Calendars", KYVSyncStatusDeleted), 1);
  EXPECT_FLOAT_EQ(lastPercent(), 100);
  EXPECT_EQ(transport.notifications.back()[TavoxClientDataClassProgressionPhase], Value("Calendars"));
}

TEST_F(Reports, AnnouncesTheUploadOncePerPullPhase) {
  driver().setActivityToPushingToPhonePhase();
  driver().setActivityToPushingToPhonePhase();
  ASSERT_EQ(transport.notifications.size(), 1U);
  EXPECT_EQ(transport.notifications[0][TavoxClientCurrentPhase], Value(TavoxClientUploadingPhase));
}

TEST_F(Reports, ListsAtMostFiveTitlesOfEachKind) {
  for (const char* title : {"Ann", "Bob", "Cid", "Dan", "Eve"}) driver().reportRefusal(title, "Contacts");
  // Six titles are one too many, so F is replaced by "and 1 more", while the five contacts above
  // are listed in full.
  for (const char* title : {"A", "B", "C", "D", "E", "F"}) driver().reportRefusal(title, "Calendars");
  const std::string text = driver().localizedWarnings().value_or("");
  EXPECT_THAT(text, HasSubstr("Ann, Bob, Cid, Dan, Eve\n"));
  EXPECT_THAT(text, HasSubstr("A, B, C, D, E, and 1 more.\n"));
}

TEST_F(Reports, KeepsTheFirstWarningOfEachCode) {
  driver().reportWarning(Error("Test", 5, {{LocalizedFailureReasonKey, "first"}, {LocalizedDescriptionKey, "first"}}));
  driver().reportWarning(
      Error("Test", 5, {{LocalizedFailureReasonKey, "second"}, {LocalizedDescriptionKey, "second"}}));
  // An empty error must pass without adding a warning.
  driver().reportWarning({});
  const std::string text = driver().localizedWarnings().value_or("");
  EXPECT_THAT(text, HasSubstr("first"));
  EXPECT_THAT(text, Not(HasSubstr("second")));
}

TEST_F(Reports, ViolationsAloneStartWithTwoLineFeeds) {
  driver().reportACLViolation("Board meeting", "This calendar is read-only");
  EXPECT_THAT(driver().localizedWarnings().value_or(""), StartsWith("\n\n\u2022 "));
}

TEST_F(Reports, GlobalIdentifiersLeaveOutRecordsWithoutOne) {
  auto snapshot = std::make_shared<MapSnapshot>();
  snapshot->records = {{"a", Dictionary{{GlobalIdentifierKey, "uid-a"}}},
                       {"b", Dictionary{}},
                       {"c", Dictionary{{GlobalIdentifierKey, "uid-c"}}}};
  session->snapshot = snapshot;
  // "b" has no global identifier and "x" has no record, so both drop out; the others keep the
  // order of the request, not that of the snapshot.
  EXPECT_EQ(driver().globalIDForClientIDList({"c", "b", "x", "a"}), (Names{"uid-c", "uid-a"}));
  EXPECT_EQ(driver().globalIDForClientID("a"), "uid-a");
}

}  // namespace
}  // namespace conduit::engine::testing
