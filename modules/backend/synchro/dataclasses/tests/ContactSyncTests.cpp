#include "ContactSync.h"
#include "api/ContactsSchema.h"

namespace conduit::dataclasses::test {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr char Ann[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Ann\r\nTEL;CELL:+33601020304\r\nTEL;WORK:+3311223344\r\n"
    "EMAIL;INTERNET;HOME:ann@example.org\r\nADR;HOME:;;1 Main Street;Lyon;;69001;France\r\nEND:VCARD\r\n";

TEST_F(ContactSync, AContactWithNumbersEmailsAndAddressesReachesTheEngineAndComesBackUnchanged) {
  writeOnPhone("1.vcf", Ann);
  const SyncOutcome first = sync();
  ASSERT_FALSE(first.error) << first.error.description();

  const Records contacts = engineRecords(TavoxEntity_Contacts_Contact);
  ASSERT_THAT(contacts, SizeIs(1));
  const auto& [key, ann] = *contacts.begin();
  EXPECT_EQ(key, "Contacts:1.vcf");
  EXPECT_EQ(ann["firstName"], Value("Ann"));
  EXPECT_EQ(ann["lastName"], Value("Smith"));
  EXPECT_THAT(ann["phoneNumbers"].names(), SizeIs(2));
  const Records numbers = engineRecords(TavoxEntity_Contacts_PhoneNumber);
  for (const std::string& number : ann["phoneNumbers"].names()) {
    EXPECT_THAT(number, ::testing::StartsWith("Contacts:1.vcf:PhoneNumber:")) << "named after its master";
    EXPECT_TRUE(numbers.contains(number));
  }
  EXPECT_THAT(engineRecords(TavoxEntity_Contacts_EmailAddress), SizeIs(1));
  const Records addresses = engineRecords(TavoxEntity_Contacts_StreetAddress);
  ASSERT_THAT(addresses, SizeIs(1));
  EXPECT_EQ(addresses.begin()->second["city"], Value("Lyon"));

  const NameMap<std::string> before = phoneFiles();
  const SyncOutcome second = sync();
  ASSERT_FALSE(second.error) << second.error.description();
  EXPECT_EQ(phoneFiles(), before) << "a second sync changes nothing";
  EXPECT_EQ(engineRecords(TavoxEntity_Contacts_Contact), contacts);
}

}  // namespace
}  // namespace conduit::dataclasses::test
