/*
 * Pins down how sync errors are built from a code and worded, how one error takes the place of
 * another, and how thrown exceptions are turned into errors. A table drives the wording test: each
 * row builds one error and compares its code, data class and texts with the expected ones. The
 * later tests cover the original error that a connection failure carries, the errors that keep
 * their own code when a phase reports a failure, and the contents of the code listing. The tests
 * share only the constant texts and can run in any order.
 */
#include <stdexcept>

#include "ErrorExpectations.h"
#include "api/TavoxSession.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/SyncErrors.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"

namespace conduit {
namespace {

using testing::ExpectedTexts;

// Expected when the error names no data class, and also for a class such as "Phones" that has no
// wording of its own.
constexpr char BothFailed[] = "Contacts and calendars synchronization failed";
constexpr char CalendarRefusal[] =
    "The phone could not store some of your calendar events. The following events will not be synchronized:";
constexpr char BothRefusal[] =
    "The phone could not store some of your contacts and calendar events. The following contacts and events will not "
    "be synchronized:";
// Expected for code 1004 in all four texts of its row, so a change of this wording shows up four
// times.
constexpr char Disabled[] =
    "Synchronization of the following data is disabled on your phone: Calendars. Please enable them on your phone, or "
    "disable them in Tavox.";
constexpr char CalendarFullRecovery[] =
    "Reduce the number of events that you're trying to sync, or delete some events on your phone. Then try syncing "
    "again.";

// The input code and the built code stand in separate columns because some codes are merged: 6001
// and 7000 both come out as 5000, yet keep their own technical text. Code 1234 shows the fallback:
// it keeps its number and gets the general description.
TEST(SyncErrors, TextsByCodeAndDataClass) {
  const struct {
    int code;
    // Null leaves the data class out of the error altogether, which is a different case from an
    // unknown name.
    const char* dataClass;
    // Detail that goes into the wording. In the 9500 row no data class is set, so the word
    // "contacts" in the failure text can only come from here.
    Value info;
    // The code the finished error must report. It differs from the input only in the rows for 6001
    // and 7000.
    int builtCode;
    ExpectedTexts texts;
  } cases[] = {
      {6001,
       "Calendars",
       {},
       5000,
       {.description = "Calendar synchronization failed",
        .technical = "The phone failed to handle the addition",
        .shortFailure = "The phone failed to handle the addition",
        .failure = CalendarRefusal}},
      {7000,
       nullptr,
       {},
       5000,
       {.description = BothFailed,
        .technical = "Change can\u2019t be send to the phone",
        .shortFailure = "Change can\u2019t be send to the phone",
        .failure = BothRefusal}},
      {5000,
       nullptr,
       {},
       5000,
       {.description = BothFailed,
        .technical = "Phone refused some contacts or calendar events",
        .shortFailure = "Phone refused some contacts or calendar events",
        .failure = BothRefusal}},
      {4001,
       "Contacts",
       {},
       4001,
       {.description = "Contact synchronization failed",
        .technical = "Delete failed",
        .shortFailure = "Error while erasing contacts",
        .failure = "The connection to the phone was lost while erasing all the contacts on the phone."}},
      {4003,
       "Phones",
       {},
       4003,
       {.description = BothFailed,
        .technical = "The connection was lost while getting some records from the phone.",
        .shortFailure = "Error while getting all contacts and calendars.",
        .failure = "The connection to the phone was lost while getting all the contacts and events from the phone."}},
      {4002, nullptr, {}, 4002, {.description = BothFailed}},
      {9004,
       nullptr,
       {},
       9004,
       {.description = BothFailed,
        .technical = "Phone's calendar is full",
        .shortFailure = "Phone's calendar is full",
        .failure = "Your phone's calendar is full.",
        .recovery = CalendarFullRecovery}},
      {1004,
       "Calendars",
       "Calendars",
       1004,
       {.description = Disabled, .technical = Disabled, .shortFailure = Disabled, .failure = Disabled}},
      {4010,
       "Contacts",
       {},
       4010,
       {.description = "Contact synchronization failed",
        .technical = "Protocol error while talking to the phone",
        .shortFailure = "An communication error occurred during the synchronization.",
        .failure = "Communication error"}},
      {9500,
       nullptr,
       "contacts",
       9500,
       {.description = BothFailed,
        .technical = "Forbidden modification made on the phone",
        .shortFailure = "Forbidden modification made on the phone",
        .failure = "Changing contacts on the phone is not allowed. These changes have been ignored:"}},
      {1500,
       nullptr,
       {},
       1500,
       {.description = BothFailed, .technical = "The replayer is activated.  Deactivate it to perform regular sync."}},
      {3000,
       "Contacts",
       {},
       3000,
       {.description = "Contact synchronization failed",
        .technical = "Could not connect to the phone",
        .shortFailure = "Could not connect to the phone",
        .failure = "Connection to the phone failed.",
        .recovery = "Please make sure that your phone is turned on. If this error occurs again, please restart your "
                    "phone."}},
      {1234, nullptr, {}, 1234, {.description = BothFailed}},
  };
  for (const auto& [code, dataClass, info, builtCode, texts] : cases) {
    Dictionary extra;
    // The key is set only for a real name, so that rows with null test an absent key and not an
    // empty value.
    if (dataClass) extra.set(KYVDataClassErrorInfoKey, dataClass);
    const Error error = kyvErrorWithDomain(KYVSyncErrorDomain, code, info, {}, extra);
    EXPECT_EQ(error.code(), builtCode) << code;
    // For rows without a data class both lookups are of a missing key, so this also fails if the
    // builder adds a class by itself.
    EXPECT_EQ(error.userInfo()[KYVDataClassErrorInfoKey], extra[KYVDataClassErrorInfoKey]) << code;
    testing::expectTexts(error, texts);
  }
}

// The wrapped error's own description wins over the standard text for 3000. The second half wraps
// an error from a domain with no description to offer, and there the standard text must come back.
TEST(SyncErrors, AConnectionFailureShowsTheOriginalDescription) {
  const Error original = kyvErrorWithDomain(KYVChannelErrorDomain, 9);
  const Error error = kyvErrorWithDomain(KYVSyncErrorDomain, 3000, {}, original);
  EXPECT_EQ(technicalDescription(error), "Internal error.");
  // Borrowing the description must not use up the wrapped error: it stays reachable for callers
  // that look for the cause.
  EXPECT_EQ(error.originalError(), original);

  const Error withoutDescription = kyvErrorWithDomain(KYVSyncErrorDomain, 3000, {}, Error("PhoneDomain", 4));
  EXPECT_EQ(technicalDescription(withoutDescription), "Could not connect to the phone");
}

// A phase stamps its own code, here 4021, on a failure, except where the failure already says
// something more important. A 9000 error and an abort pass through unchanged, and so does a
// channel error that merely wraps an abort, so the original error has to be looked at too.
TEST(SyncErrors, ThePhaseGivesItsCodeToWhatItMeets) {
  const Error full = kyvErrorWithDomain(KYVSyncErrorDomain, 9000);
  const Error abort = abortErrorWithOriginalError();
  const struct {
    Error met;
    bool isKept;
  } cases[] = {
      {full, true},
      {abort, true},
      {kyvErrorWithDomain(KYVChannelErrorDomain, 1, {}, abort), true},
      {kyvErrorWithDomain(KYVSyncErrorDomain, 4010), false},
      {kyvErrorWithDomain(KYVChannelErrorDomain, 9), false},
  };
  for (const auto& [met, isKept] : cases) {
    const Error given = reinterpretOnSyncDomainWithCode(met, 4021);
    if (isKept) {
      EXPECT_EQ(given, met) << met.description();
    } else {
      EXPECT_TRUE(isSyncErrorMatchingCode(given, 4021)) << met.description();
      // The replacement stands alone: the error it was made from is not attached as its original.
      EXPECT_FALSE(given.originalError()) << met.description();
    }
  }
  EXPECT_TRUE(isSyncErrorMatchingCode(full, 9000));
  EXPECT_FALSE(isSyncErrorMatchingCode(full, 9001));
  // The number alone is not enough: 9000 in the service domain must not match the sync code 9000.
  EXPECT_FALSE(isSyncErrorMatchingCode(kyvErrorWithDomain(KYVServiceErrorDomain, 9000), 9000));
}

// Three sources are told apart: a cancelled session becomes 1005, any other platform exception
// 1000 with its details, and a standard C++ exception 1000 with its message only.
TEST(SyncErrors, ExceptionsBecomeSyncErrors) {
  const Error cancelled = kyv_syncError(Exception(TavoxSessionCancelledException, "cancelled"));
  EXPECT_TRUE(isSyncErrorMatchingCode(cancelled, 1005));
  EXPECT_EQ(shortFailureDescription(cancelled), "Synchronization canceled");

  // The reason holds format specifiers on purpose: it must arrive in the error as written, without
  // being treated as a format string.
  const Error other = kyv_syncError(Exception(InvalidArgumentException, "MaxNumber %@ %s", {{"entity", "Contact"}}));
  EXPECT_TRUE(isSyncErrorMatchingCode(other, 1000));
  EXPECT_EQ(technicalDescription(other), "An exception occurred while synchronizing.");
  EXPECT_EQ(other.userInfo()[KYVSyncExceptionKey], Value(Dictionary{{"name", InvalidArgumentException},
                                                                    {"reason", "MaxNumber %@ %s"},
                                                                    {"userInfo", Dictionary{{"entity", "Contact"}}}}));

  // A standard exception carries no name and no user info, so the dictionary must hold the reason
  // and no empty entries for the others.
  const Error foreign = kyv_syncError(std::runtime_error("bad_alloc"));
  EXPECT_TRUE(isSyncErrorMatchingCode(foreign, 1000));
  EXPECT_EQ(foreign.userInfo()[KYVSyncExceptionKey], Value(Dictionary{{"reason", "bad_alloc"}}));
}

TEST(SyncErrors, TheCodeListingLeavesOutTheUndeclaredCode) {
  const Array listing = KYVSyncErrorFactory::defaultFactory().allErrorsDomainsAndCodesForTesting();
  // Asserted, not just expected, because front() and back() below need a listing that is not
  // empty.
  ASSERT_EQ(listing.size(), 33u);
  EXPECT_EQ(listing.front()["code"], Value(4001));
  EXPECT_EQ(listing.back()["code"], Value(1500));
  // Code 9004 can be built, as the table above shows, but must stay out of the listing.
  for (const Value& entry : listing) EXPECT_NE(entry["code"], Value(9004));
}

}  // namespace
}  // namespace conduit
