/*
 * Checks how the vCard 2.1 codec (VCardParser) and the 3.0 codec (KYVSyncVCard30Parser) follow the
 * phone they are built for and the context dictionary passed with it. Most tests build a
 * ContactPhone, make a codec from it, read an object with parseData, and write the record back
 * with dumpDataFromObject to compare the exact text. Lines that a codec does not turn into engine
 * data travel inside the record, so writing the record that was just read shows whether they
 * survive. The later tests look at replaceable tables, at the reported capabilities and at making
 * codecs by class name.
 */
#include "Cards.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/Codecs.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Text.h"

namespace conduit::vobject::test {
namespace {

using ::testing::ElementsAre;

// Each line passed in must bring its own CRLF, because END:VCARD is appended directly and would
// otherwise become part of the last value. Nothing follows END:VCARD, which matches the texts that
// the writers are expected to give.
std::string card(std::string_view lines) { return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + std::string(lines) + "END:VCARD"; }

// Joins the mappings of several entities into the one formatting dictionary that a ContactPhone
// takes.
Dictionary merged(std::initializer_list<Dictionary> parts) {
  Dictionary all;
  for (const Dictionary& part : parts) all.addEntries(part);
  return all;
}

// Returns a reference into the record, so the record must outlive the result. When the
// relationship has no elements it returns a shared null Value, static so that the reference stays
// valid; a missing element then shows up as a failed comparison instead of an access past the end.
const Value& firstOf(const Dictionary& record, std::string_view relationship) {
  static const Value none;
  const Array& elements = record[relationship].elements();
  return elements.empty() ? none : elements[0];
}

TEST(VCardMappings, ReadAndWriteTypesAsThePhoneDescriptionSpellsThem) {
  // Each pair gives the engine's type first and the phone's spelling second. A semicolon joins
  // several TYPE values that belong together, and the empty spelling of "other" stands for a line
  // without a type.
  ContactPhone phone(
      ContactPhone::allContactKeys(),
      ContactPhone::mapping(
          TavoxEntity_Contacts_PhoneNumber, "type",
          {{"home", "HOME"}, {"work fax", "WORK;FAX"}, {"mobile", "cell"}, {"other", ""}, {"pager", "x-beeper"}}));
  VCardParser parser(*phone, {});
  // Matching ignores order and case: FAX;WORK finds "WORK;FAX" and CELL finds "cell". VOICE does
  // not disturb a match, so CELL;VOICE is still "mobile" and VOICE alone is "other". A repeated
  // value does count, so HOME;HOME is not "home" but falls to "other".
  const struct {
    const char* line;
    const char* type;
  } cases[] = {
      {"TEL;FAX;WORK:1", "work fax"},   {"TEL;CELL;VOICE:1", "mobile"}, {"TEL;VOICE:1", "other"}, {"TEL:1", "other"},
      {"TEL;TYPE=X-BEEPER:1", "pager"}, {"TEL;HOME;HOME:1", "other"},
  };
  for (const auto& [line, type] : cases) {
    const std::optional<Dictionary> record = parser.parseData(asBytes(card(std::string(line) + "\r\n")));
    ASSERT_TRUE(record) << line;
    EXPECT_EQ(firstOf(*record, TavoxRelationship_Contacts_Contact_PhoneNumbers)["type"], Value(type)) << line;
  }
  // Writing takes the spelling of the mapping as it stands, so "cell" stays in lower case. WORK,
  // FAX and cell go out as bare parameters, x-beeper needs TYPE= in front, and the empty spelling
  // of "other" adds no parameter at all.
  const Dictionary record{
      {TavoxRelationship_Contacts_Contact_PhoneNumbers, Array{Value(Dictionary{{"value", "1"}, {"type", "work fax"}}),
                                                              Value(Dictionary{{"value", "2"}, {"type", "mobile"}}),
                                                              Value(Dictionary{{"value", "3"}, {"type", "other"}}),
                                                              Value(Dictionary{{"value", "4"}, {"type", "pager"}})}}};
  EXPECT_EQ(text(parser.dumpDataFromObject(record)),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;WORK;FAX:1\r\nTEL;cell:2\r\nTEL:3\r\nTEL;TYPE=x-beeper:4\r\nEND:VCARD");
}

TEST(VCardMappings, ReadDatesAndRelatedNamesOnlyWhereThePhoneHoldsThem) {
  const Dictionary formatting = merged(
      {ContactPhone::mapping(TavoxEntity_Contacts_Date, "type", {{"anniversary", "X-WEDDING"}, {"other", "X-DATE"}}),
       ContactPhone::mapping(TavoxEntity_Contacts_RelatedName, "type", {{"spouse", "X-SPOUSE"}})});
  // X-CHILD has no entry in the mapping, so it stands for a property the codec cannot place even
  // on a phone that holds related names.
  const std::string object = card("X-WEDDING:2001-06-30\r\nX-SPOUSE:Jane\r\nX-CHILD:Tom\r\n");

  ContactPhone holding(ContactPhone::allContactKeys(), formatting);
  VCardParser parser(*holding, {});
  const std::optional<Dictionary> record = parser.parseData(asBytes(object));
  ASSERT_TRUE(record);
  // A date without a time is read as noon of that day.
  EXPECT_EQ(firstOf(*record, TavoxRelationship_Contacts_Contact_Dates),
            Value(Dictionary{{"value", kit::date("2001-06-30 12:00")}, {"type", "anniversary"}}));
  // Just X-SPOUSE becomes a related name; X-CHILD is kept as a raw line, which is why it still
  // appears in the written text below.
  EXPECT_EQ(record->operator[](TavoxRelationship_Contacts_Contact_RelatedNames).elements().size(), 1u);
  // The date comes back as 20010630 although it arrived as 2001-06-30, which shows that it was
  // written anew from the engine's value and not copied.
  EXPECT_EQ(text(parser.dumpDataFromObject(*record)),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nX-WEDDING:20010630\r\nX-SPOUSE:Jane\r\nX-CHILD:Tom\r\nEND:VCARD");
  // The names come from the mapping, not from the object read: X-DATE is listed though no line
  // used it, and X-CHILD is missing though one did. They are listed in alphabetical order.
  EXPECT_THAT(parser.getExtraPropertiesCapabilities().names(), ElementsAre("X-DATE", "X-SPOUSE", "X-WEDDING"));

  // A phone without dates or related names keeps them as they came, so that the next write gives them back.
  ContactPhone withoutThem({TavoxAttribute_Contacts_Contact_FirstName}, formatting), withoutNames;
  // The two phones fail for different reasons: the first has the mapping but no contact keys for
  // dates and related names, the second is given no mapping. Either lack must be enough to leave
  // the lines alone.
  for (ContactPhone* phone : {&withoutThem, &withoutNames}) {
    VCardParser plain(**phone, {});
    const std::optional<Dictionary> kept = plain.parseData(asBytes(object));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->contains(TavoxRelationship_Contacts_Contact_RelatedNames));
    // The hyphens in 2001-06-30 are the proof here: a date that had passed through the engine
    // would be written as 20010630.
    EXPECT_EQ(text(plain.dumpDataFromObject(*kept)),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nX-WEDDING:2001-06-30\r\n"
              "X-SPOUSE:Jane\r\nX-CHILD:Tom\r\nEND:VCARD");
  }
}

// A date the engine cannot hold (a day without its year, a text) stays with the phone's copy as it came, as a birthday
// does, so that the next write gives it back.
TEST(VCardMappings, KeepADateTheyCannotReadAsItCame) {
  ContactPhone phone(
      ContactPhone::allContactKeys(),
      ContactPhone::mapping(TavoxEntity_Contacts_Date, "type", {{"anniversary", "X-WEDDING"}, {"other", "X-DATE"}}));
  VCardParser parser(*phone, {});
  // Just the last of the three lines is a full date. It shares the name X-DATE with the unreadable
  // "next spring", so the decision to keep a line has to be made for each line and not for each
  // property name.
  const std::optional<Dictionary> record =
      parser.parseData(asBytes(card("X-WEDDING:--0630\r\nX-DATE:next spring\r\nX-DATE:2001-06-30\r\n")));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[TavoxRelationship_Contacts_Contact_Dates].elements().size(), 1u);
  // The date that was understood is written first, and the two kept lines follow in the order in
  // which they came.
  EXPECT_EQ(text(parser.dumpDataFromObject(*record)),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nX-DATE:20010630\r\nX-WEDDING:--0630\r\nX-DATE:next spring\r\nEND:VCARD");
}

TEST(VCardMappings, LetThePhoneDescriptionsOwnNameWin) {
  // X-ANNIV is claimed twice: by the date mapping for anniversaries and by propertyNameMapping as
  // the phone's name for NOTE. The latter wins, so the text lands in the notes, and the lower-case
  // x-anniv shows that property names match without regard to case.
  ContactPhone phone(ContactPhone::allContactKeys(),
                     ContactPhone::mapping(TavoxEntity_Contacts_Date, "type", {{"anniversary", "X-ANNIV"}}));
  VCardParser parser(*phone, {{"propertyNameMapping", Dictionary{{"NOTE", "X-ANNIV"}}}});
  const std::optional<Dictionary> record = parser.parseData(asBytes(card("x-anniv:hello\r\n")));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_Notes], Value("hello"));
}

// Fixture for the 3.0 codec. The member order matters: parser is initialised from *phone, so phone
// has to be declared before it.
class VCard30 : public ::testing::Test {
 protected:
  ContactPhone phone;
  // The tests below expect 3.0 output to be untouched by these two settings: a backslash is still
  // doubled, and ü goes out as it is instead of in quoted-printable.
  KYVSyncVCard30Parser parser{*phone, {{"escapeBackslash", false}, {"encoding", "QUOTED-PRINTABLE"}}};

  std::string write(const Dictionary& record) { return text(parser.dumpDataFromObject(record)); }
  std::optional<Dictionary> read(std::string_view lines) {
    return parser.parseData(asBytes("BEGIN:VCARD\r\nVERSION:3.0\r\n" + std::string(lines) + "END:VCARD"));
  }
};

TEST_F(VCard30, EscapesTextAndNamesEveryParameter) {
  // N and FN are written even for an empty record, and N then has all five parts.
  EXPECT_EQ(write({}), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nEND:VCARD");
  // The note holds all four forms of line end, CRLF, LFCR, CR and LF, and each must become a
  // single \n escape; CRLF counted as two would give an empty line. The record has no name, so FN
  // is filled from the phone number, "1\2" with its backslash doubled.
  const Dictionary record{
      {TavoxAttribute_Contacts_Contact_Notes, "a,b;c\r\nd\n\re\rf\nü"},
      {TavoxRelationship_Contacts_Contact_PhoneNumbers,
       Array{Value(Dictionary{{"value", "1\\2"}, {"type", "work fax"}})}},
      {TavoxRelationship_Contacts_Contact_StreetAddresses,
       Array{Value(Dictionary{{"street", "1 Main St\nFlat 2"}, {"type", "home"}})}},
      {TavoxAttribute_Contacts_Contact_Image, toBytes("ABC")},
  };
  EXPECT_EQ(write(record),
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "ADR;TYPE=HOME:;;1 Main St\\nFlat 2\r\n"
            "N:;;;;\r\nFN:1\\\\2\r\n"
            "TEL;TYPE=WORK;TYPE=FAX:1\\\\2\r\n"
            "NOTE:a\\,b\\;c\\nd\\ne\\nf\\nü\r\n"
            "PHOTO;TYPE=JPEG:QUJD\r\n"
            "END:VCARD");
  // Reading back does not restore the note exactly, since each kind of line end returns as a plain
  // line feed. The photo returns as bytes: QUJD is the Base64 form of "ABC".
  const std::optional<Dictionary> back = parser.parseData(*parser.dumpDataFromObject(record));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[TavoxAttribute_Contacts_Contact_Notes], Value("a,b;c\nd\ne\nf\nü"));
  EXPECT_EQ((*back)[TavoxAttribute_Contacts_Contact_Image], Value(toBytes("ABC")));
  EXPECT_EQ(firstOf(*back, TavoxRelationship_Contacts_Contact_PhoneNumbers)["value"], Value("1\\2"));
}

TEST_F(VCard30, EscapesLabelsSoThatALineEndStaysInTheValue) {
  // With useLABELStreetAddr the address goes out as a LABEL line instead of ADR. The street
  // contains a line that looks like a property; written without the escape, "TEL:666" would start
  // a line of its own and be read as a phone number.
  KYVSyncVCard30Parser labels(*phone, {{"useLABELStreetAddr", true}});
  const Dictionary record{{TavoxRelationship_Contacts_Contact_StreetAddresses,
                           Array{Value(Dictionary{{"street", "1 Main St\nTEL:666"}, {"type", "home"}})}}};
  EXPECT_EQ(text(labels.dumpDataFromObject(record)),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nLABEL;TYPE=HOME:1 Main St\\nTEL:666\r\nN:;;;;\r\nFN:\r\nEND:VCARD");
}

TEST_F(VCard30, ReadsParameterListsPhotosAndLineBreaks) {
  // In the note, \N and \n both mean a line end. The text then ends in two backslashes and an n:
  // the pair has to be taken first and gives one backslash, leaving a plain n, so the result is
  // "three\n" with a real backslash and no line end.
  const std::optional<Dictionary> record = read(
      "TEL;TYPE=WORK,VOICE:1\r\n"
      "EMAIL;TYPE=INTERNET,HOME:a@x\r\n"
      "NOTE:one\\Ntwo\\nthree\\\\n\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\n"
      "PHOTO;VALUE=URI:http://example.org/me.jpg\r\n"
      "X-NOTE:caf\xc3\xa9\r\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(firstOf(*record, TavoxRelationship_Contacts_Contact_PhoneNumbers)["type"],
            Value(TavoxEnumValue_Contacts_PhoneNumber_Type_Work));
  EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_Notes], Value("one\ntwo\nthree\\n"));
  EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_Image], Value(toBytes("ABC")));
  // The two raw lines are the photo given as a URI, which is no image data and must not replace
  // the embedded one, and X-NOTE, which the codec does not know.
  EXPECT_EQ((*record)[RawPropertiesKey].elements().size(), 2u);
  // Phones list TYPE values so in 2.1 as well.
  const std::optional<Dictionary> listed =
      VCardParser(*phone, {}).parseData(asBytes(card("TEL;TYPE=WORK,VOICE:1\r\n")));
  ASSERT_TRUE(listed);
  EXPECT_EQ(firstOf(*listed, TavoxRelationship_Contacts_Contact_PhoneNumbers)["type"],
            Value(TavoxEnumValue_Contacts_PhoneNumber_Type_Work));
}

// A phone description may give its own table for any built-in one, under the table's name; one that has not the
// table's shape, or names what the codec cannot read or write, leaves the built-in table as it is.
TEST(VCardTables, ThePhoneDescriptionMayReplaceThem) {
  ContactPhone phone;
  // The position in the list is the position in the N value. For "N:Quill;Ada" this order makes
  // Quill the first name, while the built-in table makes it Ada. The same table serves for
  // writing, so the line comes back unchanged.
  const Names firstNameFirst = {TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                                TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Title,
                                TavoxAttribute_Contacts_Contact_Suffix};
  // DOM is no address type in the built-in table, so the address reads as "other" until a case
  // maps it. X-FOO is the line kept for the phone, and its bare BAR shows what counts as a TYPE
  // value.
  const std::string lines = "N:Quill;Ada\r\nTEL;CELL:1\r\nADR;DOM:;;1 Main St;Leeds;;;\r\nX-FOO;BAR:x\r\n";
  const struct {
    const char* what;
    Dictionary context;
    const char* firstName;
    const char* addressType;
    // Fragments that the written object must contain; an empty list leaves just the values read to
    // be checked. In the "output order" case ADR is not in the list and so is not written, whereas
    // a list naming X-OWN, which has no writer, is refused whole and ADR still comes first.
    std::vector<std::string> written;
    // The TYPE that the phone's own line is read with; the line goes back as it was written in any case.
    const char* ownLineType = nullptr;
  } cases[] = {
      {"built in", {}, "Ada", "other", {"N:Quill;Ada\r\nTEL", "ADR:;;1 Main St", "X-FOO;BAR:x\r\n"}},
      {"name parts", {{"vCardNValueParts2CorlaneKeys", firstNameFirst}}, "Quill", "other", {"N:Quill;Ada\r\n"}},
      {"name parts that are too few",
       {{"vCardNValueParts2CorlaneKeys", Names{"firstName", "lastName"}}},
       "Ada",
       "other",
       {}},
      {"name parts into one key", {{"vCardNValueParts2CorlaneKeys", Names(5, "firstName")}}, "Ada", "other", {}},
      {"address types",
       {{"vCardAdrType2Corlane", Dictionary{{"dom", "home"}}}},
       "Ada",
       "home",
       {"ADR;HOME:;;1 Main St"}},
      {"address types that the engine lacks",
       {{"vCardAdrType2Corlane", Dictionary{{"DOM", "castle"}}}},
       "Ada",
       "other",
       {}},
      {"address types written",
       {{"corlaneAdrType2vCard", Dictionary{{"other", "POSTAL"}}}},
       "Ada",
       "other",
       {"ADR;POSTAL:;;1 Main St"}},
      {"output order",
       {{"vCardPropGenerated", Names{"TEL", "N"}}},
       "Ada",
       "other",
       {"VERSION:2.1\r\nTEL;CELL:1\r\nN:Quill;Ada\r\nX-FOO"}},
      {"output order with a property that has no writer",
       {{"vCardPropGenerated", Names{"TEL", "X-OWN"}}},
       "Ada",
       "other",
       {"VERSION:2.1\r\nADR"}},
      {"bare TYPE values", {{"wellKnownTypes", Names{"CELL", "bar"}}}, "Ada", "other", {"X-FOO;BAR:x\r\n"}, "BAR"},
  };
  for (const auto& [what, context, firstName, addressType, written, ownLineType] : cases) {
    SCOPED_TRACE(what);
    VCardParser parser(*phone, context);
    const std::optional<Dictionary> record = parser.parseData(asBytes(card(lines)));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_FirstName], Value(firstName));
    EXPECT_EQ(firstOf(*record, TavoxRelationship_Contacts_Contact_StreetAddresses)["type"], Value(addressType));
    // X-FOO is the first raw line. Its BAR is filed under TYPE just when wellKnownTypes lists it,
    // here as "bar", and it keeps the spelling of the line.
    EXPECT_EQ((*record)[RawPropertiesKey].elements().front()[RawParametersKey]["TYPE"],
              ownLineType ? Value(Names{ownLineType}) : Value());
    // Written without the phone's copy of the address, which would bring it back as the phone wrote it.
    Dictionary sent = *record;
    sent.remove(vcard::OwnAddressKinds.key);
    const std::string object = text(parser.dumpDataFromObject(sent));
    for (const std::string& part : written) EXPECT_NE(object.find(part), std::string::npos) << part << "\n" << object;
  }
}

TEST(VCardCapabilities, ListWhatThePhoneHolds) {
  // First and last name share the one N property, so three keys give two properties beyond BEGIN,
  // END and VERSION.
  ContactPhone phone({TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                      TavoxRelationship_Contacts_Contact_PhoneNumbers});
  VCardParser parser(*phone, {});
  const Value capabilities = parser.getCapabilities();
  EXPECT_EQ(capabilities["MimeType"], Value("text/x-vcard"));
  EXPECT_EQ(capabilities["Version"], Value("2.1"));
  EXPECT_EQ(capabilities["DisplayName"], Value("Ferralis"));
  Names names;
  for (const Value& property : capabilities["Properties"].elements())
    names.push_back(property["PropertyName"].textValue());
  EXPECT_THAT(names, ElementsAre("BEGIN", "END", "VERSION", "N", "TEL"));
  // Index 4 is TEL, by the order checked just above. No type mapping was given for this phone, so
  // TEL is described without parameters.
  EXPECT_FALSE(capabilities["Properties"].elements()[4].entries().contains("Parameters"));
  EXPECT_EQ(capabilities["Properties"].elements()[0],
            Value(Dictionary{{"PropertyName", "BEGIN"}, {"PropertyValues", Names{"VCARD"}}, {"MaxOccur", "1"}}));
}

TEST(VCardCapabilities, ListTypesNamesAndLabels) {
  const Dictionary formatting =
      merged({ContactPhone::mapping(TavoxEntity_Contacts_PhoneNumber, "type",
                                    {{"home", "HOME"}, {"work fax", "WORK;FAX"}, {"other", "VOICE"}}),
              ContactPhone::mapping(TavoxEntity_Contacts_StreetAddress, "type", {{"home", "HOME"}}),
              ContactPhone::mapping(TavoxEntity_Contacts_Date, "type", {{"anniversary", "X-WEDDING"}}),
              ContactPhone::mapping(TavoxEntity_Contacts_RelatedName, "type", {{"spouse", "X-SPOUSE"}})});
  // The dates key is left out on purpose: the mapping names X-WEDDING, but a phone that does not
  // hold dates must not announce it.
  ContactPhone phone(
      {TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxRelationship_Contacts_Contact_StreetAddresses,
       TavoxRelationship_Contacts_Contact_RelatedNames},
      formatting);
  // The label setting makes LABEL appear beside ADR with the same types, and the name mapping
  // makes TEL appear as X-PHONE.
  KYVSyncVCard30Parser parser(*phone,
                              {{"useLABELStreetAddr", true}, {"propertyNameMapping", Dictionary{{"TEL", "X-PHONE"}}}});
  const Value capabilities = parser.getCapabilities();
  EXPECT_EQ(capabilities["Version"], Value("2.1"));
  Names described;
  for (const Value& property : capabilities["Properties"].elements()) {
    // Flattens each property to "NAME PARAM=a,b" so that one comparison covers names, parameters
    // and order. "WORK;FAX" stays one value, as the mapping spells it.
    std::string line = property["PropertyName"].textValue();
    for (const Value& parameter : property["Parameters"].elements()) {
      line += " " + parameter["ParamName"].textValue() + "=" + join(parameter["ParamValues"].names(), ",");
    }
    described.push_back(line);
  }
  EXPECT_THAT(described, ElementsAre("BEGIN", "END", "VERSION", "X-PHONE TYPE=HOME,WORK;FAX,VOICE,PREF,VIDEO",
                                     "ADR TYPE=HOME", "LABEL TYPE=HOME", "X-SPOUSE"));
}

TEST(VCardCodecs, AreMadeByTheirClassNames) {
  ContactPhone phone;
  // The name is matched with its case: "VCardParser" gives a codec and "vCardParser" gives null.
  // The last loop ties the published list of names to the factory, so a name listed but not
  // handled there fails.
  const std::unique_ptr<CommonParser> version30 = makeCodec("KYVSyncVCard30Parser", *phone, {});
  ASSERT_NE(version30, nullptr);
  EXPECT_TRUE(text(version30->dumpDataFromObject({})).starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
  EXPECT_NE(makeCodec("VCardParser", *phone, {}), nullptr);
  EXPECT_EQ(makeCodec("vCardParser", *phone, {}), nullptr);
  for (const std::string& name : codecClassNames()) EXPECT_NE(makeCodec(name, *phone, {}), nullptr) << name;
}

}  // namespace
}  // namespace conduit::vobject::test
