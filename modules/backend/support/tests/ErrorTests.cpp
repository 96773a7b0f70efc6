/*
 * Follows errors from their making to their reading: default texts, placeholders, chains of
 * original errors, aborts, service names, and the registry that finds the factory for a domain.
 * kyvErrorWithDomain goes through that registry, while errorWithDomain takes its texts from the
 * caller; both results are read back through the same free functions. The registry is shared by
 * the whole process, so the test that takes a factory out has to put it back.
 */
#include <latch>
#include <thread>
#include <vector>

#include "backend/support/ErrorDomains.h"
#include "backend/support/Errors.h"
#include "backend/support/SyncErrors.h"
#include "kit/Fixtures.h"

namespace conduit {
namespace {

TEST(Errors, ADomainWithoutFactoryGetsTheDefaultTexts) {
  // The default texts have no placeholder for the additional info, so it leaves no mark on them,
  // while the caller's own user info is kept.
  const Error error = kyvErrorWithDomain("NowhereDomain", 7, "ignored", {}, {{"caller", "kept"}});
  EXPECT_EQ(error.domain(), "NowhereDomain");
  EXPECT_EQ(error.code(), 7);
  EXPECT_EQ(errorDescription(error), "Internal error.");
  EXPECT_EQ(shortFailureDescription(error), "Internal error (NowhereDomain:7).");
  EXPECT_EQ(failureDescription(error), "An unexpected error occurred.");
  EXPECT_FALSE(hasHumanReadableErrorDescription(error));
  EXPECT_FALSE(hasHumanReadableShortFailureDescription(error));
  EXPECT_FALSE(hasHumanReadableFailureDescription(error));
  EXPECT_FALSE(technicalDescription(error));
  EXPECT_FALSE(recoverySuggestion(error));
  EXPECT_EQ(error.userInfo()["caller"], Value("kept"));
}

// Placeholders in outside text must come out as they went in, whatever additional info there is.
TEST(Errors, OutsideTextIsNeverAFormat) {
  const Error unknown = kyvErrorWithDomain("Odd%@Domain%s", 7, "info");
  EXPECT_EQ(shortFailureDescription(unknown), "Internal error (Odd%@Domain%s:7).");

  // Marked as verbatim, or the placeholders would be filled when this error is made. Code 3000
  // then borrows this description for its own texts; were it treated as a format again, "info"
  // would appear in place of the first placeholder.
  const Error original = errorWithDomain("PhoneDomain", 1, {}, {}, {.errorDescription = ErrorText::verbatim("%@ %s")});
  const Error connection = kyvErrorWithDomain(KYVSyncErrorDomain, 3000, "info", original);
  EXPECT_EQ(technicalDescription(connection), "%@ %s");
  EXPECT_EQ(shortFailureDescription(connection), "%@ %s");
  EXPECT_EQ(connection.originalError(), original);

  // The info is put in once and the result is not scanned again, so the placeholders that it
  // brings along survive.
  const Error described = errorWithDomain("D", 1, {}, "%s and %@", {.errorDescription = "Shows %@"});
  EXPECT_EQ(errorDescription(described), "Shows %s and %@");
}

TEST(Errors, AdditionalInfoFillsTheFirstPlaceholderOnly) {
  // One info serves one placeholder: a second one comes out as (null), and so does the first when
  // there is no info. A value that is no text is written out, so 3 gives "Count 3".
  const struct {
    const char* text;
    Value info;
    const char* filled;
  } cases[] = {
      {"Named %@.", "Obex", "Named Obex."},
      {"No placeholder.", "Obex", "No placeholder."},
      {"%@ then %@", "Obex", "Obex then (null)"},
      {"Named %@.", Value(), "Named (null)."},
      {"Count %@", 3, "Count 3"},
  };
  for (const auto& [text, info, filled] : cases) {
    const Error error = errorWithDomain("D", 1, {}, info, {.technicalDescription = text});
    EXPECT_EQ(technicalDescription(error), filled) << text;
  }
}

// A null argument leaves that text out, so the error has the default failure text, which the deep
// descriptions pass over, or no suggestion.
Error withFailure(const char* failure, const char* suggestion, const Error& original = {}) {
  return errorWithDomain("D", 1, {}, {},
                         {.failureDescription = failure ? std::optional<ErrorText>(failure) : std::nullopt,
                          .recoverySuggestion = suggestion ? std::optional<ErrorText>(suggestion) : std::nullopt},
                         original);
}

TEST(Errors, DeepDescriptionsWalkTheChainToTextWrittenForPeople) {
  const Error inner = withFailure("The phone is full.", "Delete something.");
  const Error outer = withFailure(nullptr, nullptr, inner);
  // The outer error has just the default text, so the walk moves on to the inner one and joins its
  // failure and suggestion with a carriage return.
  EXPECT_EQ(deepHumanUnderstandableFailureDescription(outer), "The phone is full.\rDelete something.");
  EXPECT_EQ(deepHumanUnderstandableFailureDescription(withFailure("Alone.", nullptr)), "Alone.");
  // A suggestion does not count without a failure text beside it, and the chain ends without
  // finding one.
  EXPECT_FALSE(
      deepHumanUnderstandableFailureDescription(withFailure(nullptr, "Unused.", withFailure(nullptr, nullptr))));

  // A chain of three with the text in the middle: the wrapper has defaults, so the description
  // comes from service code 1004. That code has no short failure of its own, and neither do the
  // errors around it, so that search finds nothing.
  const Error service = kyvErrorWithDomain(KYVServiceErrorDomain, 1004, {}, kyvErrorWithDomain("NowhereDomain", 1));
  const Error wrapper = kyvErrorWithDomain("NowhereDomain", 2, {}, service);
  EXPECT_EQ(deepHumanUnderstandableErrorDescription(wrapper), "Calendars synchronization failed");
  EXPECT_FALSE(deepHumanUnderstandableShortFailureDescription(wrapper));
}

TEST(Errors, AbortErrorsAtAnyDepth) {
  const Error abort = abortErrorWithOriginalError();
  EXPECT_EQ(errorDescription(abort), "Operation canceled.");
  // Not even the default "Internal error" text: an abort has no short failure at all.
  EXPECT_FALSE(shortFailureDescription(abort));
  // Both the domain and the code decide: code 1 is an abort in AYErrorDomain but not in the
  // service domain, and code 2 is not one there either. An abort counts when it lies two errors
  // deep as well as when it wraps another error. An empty error is no abort.
  const struct {
    Error error;
    bool isAbort;
  } cases[] = {
      {abort, true},
      {Error(AYErrorDomain, 1), true},
      {kyvErrorWithDomain("D", 5, {}, kyvErrorWithDomain("D", 6, {}, abort)), true},
      {abortErrorWithOriginalError(kyvErrorWithDomain("D", 5)), true},
      {Error(KYVServiceErrorDomain, 1), false},
      {Error(AYErrorDomain, 2), false},
      {Error(), false},
  };
  for (const auto& [error, isAbort] : cases) EXPECT_EQ(isAbortError(error), isAbort) << error.description();
}

TEST(Errors, TaggingWithAServiceNameMakesACopy) {
  const Error error = kyvErrorWithDomain(KYVServiceErrorDomain, 52);
  // Without a name there is nothing to add, and an equal error comes back.
  EXPECT_EQ(errorWithOriginalServiceName(error, std::nullopt), error);

  const Error tagged = errorWithOriginalServiceName(error, "PhoneBookService");
  EXPECT_NE(tagged, error);
  EXPECT_EQ(originalServiceName(tagged), "PhoneBookService");
  EXPECT_EQ(technicalDescription(tagged), technicalDescription(error));
  // The name went into the copy; the error that was passed in still has none.
  EXPECT_FALSE(originalServiceName(error));
}

TEST(ErrorRegistry, RemovingAFactoryLeavesTheDomainToTheGenericOne) {
  // Kept so that the same factory can be registered again below; registering null is what removes
  // it.
  const KYVErrorFactory* channel = factoryForDomain(KYVChannelErrorDomain);
  ASSERT_EQ(channel, &KYVChannelErrorFactory::defaultFactory());
  registerErrorFactory(nullptr, KYVChannelErrorDomain);
  const Error error = kyvErrorWithDomain(KYVChannelErrorDomain, 9);
  // Put back before the expectations. The error made in between keeps its default texts all the
  // same, because they were settled when it was made, while a new error of the same code gets the
  // factory's text again.
  registerErrorFactory(channel, KYVChannelErrorDomain);

  EXPECT_FALSE(technicalDescription(error));
  EXPECT_EQ(shortFailureDescription(error), "Internal error (KYVChannelErrorDomain:9).");
  EXPECT_EQ(shortFailureDescription(kyvErrorWithDomain(KYVChannelErrorDomain, 9)), "Phone not found");
}

TEST(ErrorRegistry, EveryDomainHasItsFactory) {
  // The miscellaneous factory stands here three times, since it serves three domains.
  const std::pair<const char*, const KYVErrorFactory*> domains[] = {
      {KYVChannelErrorDomain, &KYVChannelErrorFactory::defaultFactory()},
      {KYVAgentErrorDomain, &KYVAgentErrorFactory::defaultFactory()},
      {KYVServiceErrorDomain, &KYVServiceErrorFactory::defaultFactory()},
      {KYVATErrorDomain, &KYVATErrorFactory::defaultFactory()},
      {KYVSyncErrorDomain, &KYVSyncErrorFactory::defaultFactory()},
      {KYVFileManagerServiceErrorDomain, &KYVFileManagerErrorFactory::defaultFactory()},
      {KYVTerraskErrorDomain, &KYVMiscErrorFactory::defaultFactory()},
      {KYVTelephonyErrorDomain, &KYVMiscErrorFactory::defaultFactory()},
      {KYVGenericErrorDomain, &KYVMiscErrorFactory::defaultFactory()},
  };
  for (const auto& [domain, factory] : domains) EXPECT_EQ(factoryForDomain(domain), factory) << domain;
  // The registry counts entries by domain and not by distinct factory, hence nine. A domain
  // registered without a row here makes the sizes differ.
  EXPECT_EQ(allFactories().size(), std::size(domains));
  EXPECT_EQ(KYVMiscErrorFactory::defaultFactory().domains(),
            (Names{KYVTerraskErrorDomain, KYVTelephonyErrorDomain, KYVGenericErrorDomain}));
}

// The first use of the registry may come from several threads at once; none may see it half built.
TEST(ErrorRegistry, FirstUseFromManyThreads) {
  constexpr int threadCount = 8;
  std::latch start(threadCount);
  // Sized before the threads start and never grown, so no lock is needed: thread t writes the
  // slots from t * 3 to t * 3 + 2, which for the last thread are 21 to 23.
  std::vector<std::optional<std::string>> seen(threadCount * 3);
  std::vector<std::thread> threads;
  threads.reserve(threadCount);
  for (int t = 0; t < threadCount; ++t) {
    // The thread number is captured by value, because the loop goes on changing its own t while
    // the threads run.
    threads.emplace_back([&, t] {
      // Holds the threads back until all eight have come, so that their calls overlap as much as
      // possible.
      start.arrive_and_wait();
      seen[t * 3] = shortFailureDescription(kyvErrorWithDomain(KYVServiceErrorDomain, 4));
      seen[t * 3 + 1] = technicalDescription(kyvErrorWithDomain(KYVGenericErrorDomain, 12000));
      seen[t * 3 + 2] = shortFailureDescription(kyvErrorWithDomain(KYVSyncErrorDomain, 9001));
    });
  }
  // The joins make the threads' writes visible here, so the results must not be read before them.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < threadCount; ++t) {
    EXPECT_EQ(seen[t * 3], "Phone is malfunctioning") << t;
    EXPECT_EQ(seen[t * 3 + 1], "Unknown exception.") << t;
    EXPECT_EQ(seen[t * 3 + 2], "Phone's address book full") << t;
  }
}

}  // namespace
}  // namespace conduit
