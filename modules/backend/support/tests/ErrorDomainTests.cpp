/*
 * Holds the error factories to the exact texts they give for a domain, a code and additional info.
 * A table drives its rows through kyvErrorWithDomain and hands the errors to expectTexts, which
 * also checks the texts that a row leaves out: they must be the default, or missing. The other
 * tests cover translation and the listing of codes. The string table for translations is shared,
 * so the test that fills it empties it again.
 */
#include <algorithm>

#include "ErrorExpectations.h"
#include "backend/support/ErrorDomains.h"
#include "kit/Fixtures.h"
#include "platform/Localization.h"

namespace conduit {
namespace {

using testing::ExpectedTexts;

constexpr char Busy[] = "Could not connect to the phone. Another application is already connected to the phone.";
// The name is already filled in: the row passes PHONE as its additional info, which lands between
// the quotation marks in both the technical and the failure text.
constexpr char Mounted[] = "Phone is currently mounted as the disk \u201cPHONE\u201d and could not be ejected.";
constexpr char PINFailure[] = "The phone reports that your PIN is invalid.";
constexpr char PINRecovery[] = "Please check your phone screen and enter your PIN if necessary.";
constexpr char SIMFailure[] = "The phone reports that your SIM is not working properly.";
constexpr char SIMRecovery[] = "Please check that your SIM is valid and correctly inserted.";

TEST(ErrorDomains, TextsByDomainAndCode) {
  // The info fills a placeholder, as "speed=9600" does for channel code 10. An unknown code in a
  // known domain, AT 9999, gets the same defaults as an unknown domain, and its info shows up
  // nowhere. Several rows expect a technical text alone: such an error still shows people the
  // default texts, with the flags saying that these were not written for them. Service code 1004
  // is the one row with a description of its own.
  const struct {
    const char* domain;
    int code;
    Value info;
    ExpectedTexts texts;
  } cases[] = {
      {KYVChannelErrorDomain,
       1,
       {},
       {.technical = "Connection to the phone was closed unexpectedly.",
        .shortFailure = "Connection closed unexpectedly",
        .failure = "Connection to the phone was closed unexpectedly."}},
      {KYVChannelErrorDomain,
       10,
       "speed=9600",
       {.technical = "Requested channel with properties (speed=9600) not found"}},
      {KYVChannelErrorDomain,
       12,
       {},
       {.technical = Busy,
        .shortFailure = "Connection busy",
        .failure = Busy,
        .recovery = "Try quitting other applications and try again."}},
      {KYVAgentErrorDomain,
       201,
       "Length",
       {.technical = "Agent on phone sent an unexpected value for message header Length."}},
      {KYVServiceErrorDomain, 3, "Obex", {.technical = "Service depends on other missing service with name: Obex"}},
      {KYVServiceErrorDomain,
       700,
       {},
       {.technical = "Can\u2019t find memory card on phone.",
        .shortFailure = "Memory card not found",
        .failure = "Can\u2019t find memory card on phone.",
        .recovery = "Please make sure the memory card is correctly inserted in your phone."}},
      {KYVServiceErrorDomain,
       701,
       {},
       {.technical = "Error while accessing phone memory.",
        .shortFailure = "Phone memory error",
        .recovery = "Please restart your phone."}},
      {KYVServiceErrorDomain,
       1004,
       {},
       {.description = "Calendars synchronization failed",
        .technical = "Calendars synchronization failed",
        .failure = "An error occurred while synchronizing your calendars with the phone."}},
      {KYVATErrorDomain,
       311,
       {},
       {.technical = "Phone Error (SIM PIN Necessary)",
        .shortFailure = "Invalid PIN",
        .failure = PINFailure,
        .recovery = PINRecovery}},
      {KYVATErrorDomain,
       315,
       {},
       {.technical = "Phone Error (SIM Wrong (Error sent by phone)",
        .shortFailure = "SIM error",
        .failure = SIMFailure,
        .recovery = SIMRecovery}},
      {KYVATErrorDomain, 331, {}, {.technical = "Phone Error (No Network Service)", .shortFailure = "No network"}},
      {KYVATErrorDomain, 1002, {}, {.technical = "AT Operation to prepare channel has incorrect properties"}},
      {KYVATErrorDomain, 1500, {}, {.technical = "AT Command\u2019s response parse error"}},
      {KYVATErrorDomain, 9999, "unused", {}},
      {KYVFileManagerServiceErrorDomain,
       5,
       {},
       {.technical = "Phone memory full.",
        .shortFailure = "Phone memory full.",
        .failure = "The phone memory or external memory is full.",
        .recovery = "Please delete some data on the phone and try again."}},
      {KYVTerraskErrorDomain,
       9000,
       "PHONE",
       {.technical = Mounted,
        .shortFailure = "Phone busy",
        .failure = Mounted,
        .recovery = "Try quitting applications and try again."}},
      // The miscellaneous factory picks its table by domain first.
      {KYVTelephonyErrorDomain, 9000, "PHONE", {}},
      {KYVTelephonyErrorDomain,
       11001,
       {},
       {.technical = "Invalid phone number",
        .shortFailure = "Invalid phone number",
        .failure = "Invalid phone number"}},
      {KYVGenericErrorDomain, 12000, {}, {.technical = "Unknown exception."}},
      {"NowhereDomain", 12000, {}, {}},
  };
  for (const auto& [domain, code, info, texts] : cases) {
    // The trace set there names the domain and the code, which is how a failing row is told from
    // the others.
    testing::expectTexts(kyvErrorWithDomain(domain, code, info), texts);
  }
}

TEST(ErrorDomains, TranslationsAreFoundByTheKeysAsTheyStand) {
  // The second key holds a backslash and U2019 as six plain characters, not the quotation mark
  // they stand for. The lookup must use the key in that raw form; a key with the real mark would
  // find nothing. Without a translation the mark itself is shown, as the row for AT 1500 expects.
  installStringTable(ErrorsStringTable, {{"Phone busy", "T\u00e9l\u00e9phone occup\u00e9"},
                                         {"AT Command\\U2019s response parse error", "Erreur de lecture"}});
  const Error mounted = kyvErrorWithDomain(KYVTerraskErrorDomain, 9001);
  const Error parse = kyvErrorWithDomain(KYVATErrorDomain, 1500);
  // Emptied before the texts are read, and they still come out translated: a text is looked up
  // when the error is made, not when it is asked for. Emptying the table here also keeps the
  // translations out of later tests.
  installStringTable(ErrorsStringTable, {});

  EXPECT_EQ(shortFailureDescription(mounted), "T\u00e9l\u00e9phone occup\u00e9");
  EXPECT_EQ(technicalDescription(parse), "Erreur de lecture");
}

TEST(ErrorDomains, TheCodeListingShowsDeclaredCodesOnly) {
  const Array listing = KYVATErrorFactory::defaultFactory().allErrorsDomainsAndCodesForTesting();
  // The count is that of the declared codes, so declaring another one changes it.
  EXPECT_EQ(listing.size(), 25u);
  const auto hasCode = [&](int code) {
    return std::ranges::any_of(listing, [&](const Value& entry) { return entry["code"].intValue() == code; });
  };
  EXPECT_TRUE(hasCode(331));
  // Code 1002 has a technical text, as the table above shows, but having a text does not put a
  // code in the listing.
  EXPECT_FALSE(hasCode(1002));
  // The lowest code shown here, 300, has a technical text and nothing else. The listing fills the
  // rest with what a reader of the error would get: the three default texts, and a dash where
  // there is no recovery suggestion.
  EXPECT_EQ(listing.front(), Value(Dictionary{{"domain", KYVATErrorDomain},
                                              {"code", 300},
                                              {"technicalDescription", "Phone Error (General Failure)"},
                                              {"errorDescription", "Internal error."},
                                              {"shortFailureDescription", "Internal error (KYVATErrorDomain:300)."},
                                              {"failureDescription", "An unexpected error occurred."},
                                              {"recoverySuggestion", "-"}}));
}

}  // namespace
}  // namespace conduit
