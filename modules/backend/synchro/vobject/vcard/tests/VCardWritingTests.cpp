/*
 * Writes contact records with VCardParser and compares the text exactly, down to line breaks and
 * the order of lines. Records are built with contact and list, then go through write for the whole
 * object or through body for just the lines inside its frame. The context dictionary again carries
 * the phone's settings, which change how values are encoded and which lines appear. A record that
 * can't be written faithfully yields no object at all, which shows as "(nothing)". Some tests also
 * parse, to prove that a written or received card survives the trip in both directions.
 */
#include "Cards.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"

namespace conduit::vobject::test {
namespace {

// Gives the form a relationship has in a record: an array whose elements are dictionaries, each
// wrapped in a Value.
Value list(std::initializer_list<Dictionary> subRecords) {
  Array array;
  for (const Dictionary& subRecord : subRecords) array.push_back(Value(subRecord));
  return array;
}

Dictionary contact(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary record(entries);
  // A record read by the parser carries its entity name, so the name is needed here for the round
  // trip below to compare equal.
  record.set(TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact);
  return record;
}

class VCardWriting : public ::testing::Test {
 protected:
  std::string write(const Dictionary& record, const Dictionary& context = {}) {
    VCardParser parser(*phone, context);
    return text(parser.dumpDataFromObject(record));
  }
  // The lines between VERSION and END.
  std::string body(const Dictionary& record, const Dictionary& context = {}) {
    std::string written = write(record, context);
    const std::string head = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    // A refusal or an unexpected frame is returned whole, so that the failed comparison shows what
    // was really written.
    if (!written.starts_with(head) || !written.ends_with("END:VCARD")) return written;
    // The 9 is the length of "END:VCARD". The head ends in a line break, so head and end can't
    // overlap and the length can't fall below zero; a card without properties gives "".
    return written.substr(head.size(), written.size() - head.size() - 9);
  }

  ContactPhone phone;
};

TEST_F(VCardWriting, WritesEveryPropertyInTheOutputOrder) {
  // The entries are deliberately not in the order expected below, so the order of lines has to
  // come from the writer. The key "zz" belongs to no property and must leave no trace.
  const Dictionary record = contact({
      {"zz", "not a property"},
      {TavoxAttribute_Contacts_Contact_Image, toBytes("ABC")},
      {TavoxAttribute_Contacts_Contact_Nickname, "Johnny"},
      {TavoxAttribute_Contacts_Contact_Birthday, kit::date("1970-01-02 12:00")},
      {TavoxRelationship_Contacts_Contact_URLs, list({{{"value", URL("www.example.org/a b")}, {"type", "home page"}}})},
      {TavoxAttribute_Contacts_Contact_Notes, "café\nnoir"},
      {TavoxRelationship_Contacts_Contact_EmailAddresses, list({{{"value", "john@example.org"}, {"type", "work"}}})},
      {TavoxRelationship_Contacts_Contact_PhoneNumbers,
       list({{{"value", "+1 555"}, {"type", "work fax"}, {"pref", "YES"}}, {{"value", "2"}, {"type", "other"}}})},
      {TavoxAttribute_Contacts_Contact_JobTitle, "Boss"},
      {TavoxAttribute_Contacts_Contact_LastName, "Smith"},
      {TavoxAttribute_Contacts_Contact_FirstName, "John"},
      {TavoxAttribute_Contacts_Contact_CompanyName, "Acme"},
      {TavoxRelationship_Contacts_Contact_StreetAddresses,
       list({{{"street", "1 Main St"}, {"city", "Springfield"}, {"type", "work"}},
             {{"city", "Paris"}, {"type", "other"}}})},
      {RawPropertiesKey, Array{Value(Dictionary{{RawNameKey, "X-CUSTOM"},
                                                {RawValueKey, toBytes("kept")},
                                                {RawParametersKey, Dictionary{{"X-KIND", Names{"HOME"}}}}})}},
  });
  // Parts after the last one given are cut, but empty ones before it keep their separators: Paris
  // is the fourth part, hence ";;;Paris". The types other, work e-mail and home page are written
  // without a parameter. The note is encoded because of its "é" and its line break, while the
  // plain values stay as they are.
  EXPECT_EQ(write(record),
            "BEGIN:VCARD\r\nVERSION:2.1\r\n"
            "ADR;WORK:;;1 Main St;Springfield\r\n"
            "ADR:;;;Paris\r\n"
            "ORG:Acme\r\n"
            "N:Smith;John\r\n"
            "TITLE:Boss\r\n"
            "TEL;PREF;WORK;FAX:+1 555\r\n"
            "TEL:2\r\n"
            "EMAIL:john@example.org\r\n"
            "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9=0D=0Anoir\r\n"
            "URL:www.example.org/a b\r\n"
            "BDAY:19700102\r\n"
            "X-NICKNAME:Johnny\r\n"
            "PHOTO;TYPE=JPEG;ENCODING=BASE64:QUJD\r\n"
            "X-CUSTOM;X-KIND=HOME:kept\r\n"
            "END:VCARD");
  // A contact without properties is still a valid object to write, not a refusal.
  EXPECT_EQ(write(contact({})), "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD");
}

TEST_F(VCardWriting, ReadsBackWhatItWrites) {
  // The values are chosen to break a careless writer. A bare line break in the note would turn
  // "TEL:666" into a phone number, the backslash ending the last name stands right before a
  // separator, and the ";" in the company name would split it in two. The image's 300 bytes make
  // 400 characters of base64, a long value for the folding setting varied below.
  const Dictionary record = contact({
      {TavoxAttribute_Contacts_Contact_Notes, "a note\nTEL:666"},
      {TavoxAttribute_Contacts_Contact_Suffix, "Jr\\"},
      {TavoxAttribute_Contacts_Contact_LastName, "back\\"},
      {TavoxAttribute_Contacts_Contact_CompanyName, "A;B"},
      {TavoxAttribute_Contacts_Contact_Image, Bytes(300, 0x5A)},
      {TavoxRelationship_Contacts_Contact_PhoneNumbers, list({{{"value", "1"}, {"type", "mobile"}}})},
  });
  for (const char* encoding : {"QUOTED-PRINTABLE", "8BIT"}) {
    for (const bool emptyLine : {false, true}) {
      const Dictionary context{{"encoding", encoding}, {"addCRLFAfterBase64Folding", emptyLine}};
      // The same parser writes and reads, so both directions follow the same context.
      VCardParser parser(*phone, context);
      const std::optional<Bytes> written = parser.dumpDataFromObject(record);
      ASSERT_TRUE(written);
      const std::optional<Dictionary> read = parser.parseData(*written);
      ASSERT_TRUE(read) << text(written);
      EXPECT_EQ(*read, record) << text(written);
    }
  }
}

TEST_F(VCardWriting, KeepsLineEndsOutOfUnencodedValues) {
  // With no encoding a line break can't be expressed, so it becomes a space. Written as it is, it
  // would end the note and start a TEL line.
  EXPECT_EQ(body(contact({{TavoxAttribute_Contacts_Contact_Notes, "a\nTEL:666"}}), {{"encoding", "NONE"}}),
            "NOTE:a TEL:666\r\n");
}

TEST_F(VCardWriting, WritesTheBuiltInTypesOfPhoneNumbers) {
  // These are the parameters used when the phone brings no mapping of its own. A number of type
  // other gets no parameter at all.
  const struct {
    const char* type;
    const char* line;
  } cases[] = {
      {"home fax", "TEL;HOME;FAX:1\r\n"}, {"mobile", "TEL;CELL:1\r\n"}, {"pager", "TEL;PAGER:1\r\n"},
      {"work", "TEL;WORK:1\r\n"},         {"home", "TEL;HOME:1\r\n"},   {"other", "TEL:1\r\n"},
  };
  for (const auto& [type, line] : cases) {
    EXPECT_EQ(
        body(contact({{TavoxRelationship_Contacts_Contact_PhoneNumbers, list({{{"value", "1"}, {"type", type}}})}})),
        line);
  }
}

TEST_F(VCardWriting, FollowsThePhonesOptions) {
  // The home address has no street and the work address has nothing else, which shows what the
  // label settings leave out. The empty e-mail address must be skipped without using up the place
  // of the second one.
  const Value addresses = list({{{"city", "Paris"}, {"type", "home"}}, {{"street", "1 Main St"}, {"type", "work"}}});
  const Value emails = list({{{"value", "a@x"}}, {{"value", ""}}, {{"value", "b@x"}}, {{"value", "c@x"}}});
  // A missing address key writes a line of blanks that clears the phone's address, but an empty
  // array writes nothing. Labels hold only the street, so the address with just a city gets no
  // line, and needsFullAddressInStreetField asks for labels even where useLABELStreetAddr is
  // false. ADRtype replaces the type of both addresses. With ALIAS in use there is room for two
  // e-mail addresses, so "c@x" is dropped.
  const struct {
    Dictionary context;
    Dictionary record;
    const char* body;
  } cases[] = {
      {{{"clearADRWithSpace", true}}, contact({}), "ADR;HOME:;; ; ; ; ; \r\n"},
      {{{"clearADRWithSpace", true}}, contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, Array{}}}), ""},
      {{{"clearADRWithSpace", true}},
       contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, list({{{"city", "Paris"}}})}}),
       "ADR: ; ; ;Paris; ; ; \r\n"},
      {{{"useLABELStreetAddr", true}},
       contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, addresses}}),
       "LABEL;WORK:1 Main St\r\n"},
      {{{"needsFullAddressInStreetField", true}, {"useLABELStreetAddr", false}},
       contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, addresses}}),
       "LABEL;WORK:1 Main St\r\n"},
      // A label is read unescaped: written escaped, its backslashes survive.
      {{{"useLABELStreetAddr", true}, {"escapeBackslash", true}},
       contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, list({{{"street", "Flat 2\\3"}}})}}),
       "LABEL:Flat 2\\\\3\r\n"},
      {{{"ADRtype", "DOM"}},
       contact({{TavoxRelationship_Contacts_Contact_StreetAddresses, addresses}}),
       "ADR;DOM:;;;Paris\r\nADR;DOM:;;1 Main St\r\n"},
      {{{"clearBDAYWithSpace", true}}, contact({}), "BDAY: \r\n"},
      {{{"t60xWithAliasAndEmail", true}},
       contact({{TavoxRelationship_Contacts_Contact_EmailAddresses, emails}}),
       "EMAIL:a@x\r\nALIAS:b@x\r\n"},
  };
  // The first key of the context names the failing case, so a case added here needs at least one
  // setting.
  for (const auto& [context, record, expected] : cases)
    EXPECT_EQ(body(record, context), expected) << context.keys().front();
}

TEST_F(VCardWriting, WritesNamePartsUpToTheLastGiven) {
  // The suffix is the fifth part of N, so four separators must come before it; with fewer it would
  // read back as another part of the name.
  EXPECT_EQ(body(contact({{TavoxAttribute_Contacts_Contact_Suffix, "Jr"}})), "N:;;;;Jr\r\n");
  // The backslash ends the value and has no separator after it to escape, so it is written as it
  // is.
  EXPECT_EQ(body(contact({{TavoxAttribute_Contacts_Contact_Suffix, "Jr\\"}})), "N:;;;;Jr\\\r\n");
  EXPECT_EQ(body(contact({{TavoxAttribute_Contacts_Contact_Department, "Sales"}})), "ORG:;Sales\r\n");
}

TEST_F(VCardWriting, RefusesWhatThePhoneCannotHold) {
  // One character that the charset or the encoding can't carry refuses the whole card. The note is
  // neither dropped nor written with a substitute.
  EXPECT_EQ(write(contact({{TavoxAttribute_Contacts_Contact_Notes, "€"}}), {{"charset", "ISO-8859-1"}}), "(nothing)");
  EXPECT_EQ(write(contact({{TavoxAttribute_Contacts_Contact_Notes, "é"}}), {{"encoding", "7BIT"}}), "(nothing)");
}

// Written without its type, a number the mapping has no name for would come back as another kind of number.
TEST_F(VCardWriting, RefusesATypeTheMappingLacks) {
  ContactPhone mapped(ContactPhone::allContactKeys(),
                      ContactPhone::mapping(TavoxEntity_Contacts_PhoneNumber, TavoxAttribute_Contacts_PhoneNumber_Type,
                                            {{"mobile", "CELL"}, {"home", "HOME"}}));
  VCardParser parser(*mapped, {});
  const auto numbers = [](const char* type) {
    return contact({{TavoxRelationship_Contacts_Contact_PhoneNumbers, list({{{"value", "+1666"}, {"type", type}}})}});
  };
  // The mapped type is written as usual, which shows that the refusal below comes from the type
  // and not from the mapping itself.
  EXPECT_EQ(text(parser.dumpDataFromObject(numbers("home"))),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;HOME:+1666\r\nEND:VCARD");
  EXPECT_EQ(text(parser.dumpDataFromObject(numbers("car"))), "(nothing)");
}

// A number of a kind the mapping lacks reads as other, which the mapping cannot write; the phone's copy keeps how the
// phone wrote it, and the number goes back so while it keeps its value and the type it was read as.
TEST_F(VCardWriting, WritesANumberOfThePhonesOwnKindAsThePhoneWroteIt) {
  ContactPhone mapped(ContactPhone::allContactKeys(),
                      ContactPhone::mapping(TavoxEntity_Contacts_PhoneNumber, TavoxAttribute_Contacts_PhoneNumber_Type,
                                            {{"mobile", "CELL"}, {"home", "HOME"}}));
  VCardParser parser(*mapped, {});
  // Only CELL is in the mapping. CAR;VOICE and the bare TEL both read as other, yet they must go
  // back differently, so the type alone isn't enough to write them.
  const std::string lines = "TEL;CELL:+1111\r\nTEL;CAR;VOICE:+1222\r\nTEL:+1333\r\n";
  std::optional<Dictionary> read = parser.parseData(toBytes("BEGIN:VCARD\r\nVERSION:2.1\r\n" + lines + "END:VCARD"));
  ASSERT_TRUE(read);
  Array types;
  for (const Value& number : (*read)[TavoxRelationship_Contacts_Contact_PhoneNumbers].elements())
    types.push_back(number[TavoxAttribute_Contacts_PhoneNumber_Type]);
  EXPECT_EQ(Value(types), Value(Names{"mobile", "other", "other"}));
  EXPECT_EQ((*read)[vcard::OwnNumberKindsKey].elements().size(), 2U) << "only the kinds the mapping cannot write";
  EXPECT_EQ(text(parser.dumpDataFromObject(*read)), "BEGIN:VCARD\r\nVERSION:2.1\r\n" + lines + "END:VCARD");

  // The copy takes the kept kinds along with the rest of the record, so the changes below are
  // written with them still present.
  Dictionary changed = *read;
  // "+1999" matches no kept number and other has no name in the mapping, so the whole card is
  // refused, although the second number could be written.
  changed.set(TavoxRelationship_Contacts_Contact_PhoneNumbers,
              list({{{"value", "+1999"}, {"type", "other"}}, {{"value", "+1222"}, {"type", "home"}}}));
  EXPECT_EQ(text(parser.dumpDataFromObject(changed)), "(nothing)") << "a value the phone did not write";
  // The value is still one the phone wrote, but its type is no longer the one it was read as. The
  // mapping therefore decides and gives HOME instead of the old CAR;VOICE, and the kept kinds
  // without a number add no lines.
  changed.set(TavoxRelationship_Contacts_Contact_PhoneNumbers, list({{{"value", "+1222"}, {"type", "home"}}}));
  EXPECT_EQ(text(parser.dumpDataFromObject(changed)), "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;HOME:+1222\r\nEND:VCARD");
}

}  // namespace
}  // namespace conduit::vobject::test
