// Content lines as real phones write them: folds, groups, parameters, charsets, and the lines kept for the phone.
#include "Cards.h"
#include "api/ContactsSchema.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "phones/RoundTrip.h"

namespace conduit::vobject::test {
namespace {

using ::testing::HasSubstr;

// The lines go in untouched, with their folds, bare bytes and group names, and the last one must
// end its own line because END:VCARD follows directly.
std::string card(bool version30, std::string_view lines) {
  return std::string("BEGIN:VCARD\r\nVERSION:").append(version30 ? "3.0" : "2.1").append("\r\n").append(lines) +
         "END:VCARD\r\n";
}

class VCardLines : public ::testing::Test {
 protected:
  // Makes a new codec on each call and returns both dialects through the VCardParser base, so one
  // test body can run for 2.1 and 3.0. The codecs are built on the fixture's phone, which outlives
  // those made within a test.
  std::unique_ptr<VCardParser> parser(bool version30, const Dictionary& context = {}) {
    if (version30) return std::make_unique<KYVSyncVCard30Parser>(*phone, context);
    return std::make_unique<VCardParser>(*phone, context);
  }
  // A failed read is recorded with its lines and gives an empty record, so a loop over cases goes
  // on to the next one instead of stopping.
  Dictionary read(bool version30, std::string_view lines, const Dictionary& context = {}) {
    const std::optional<Dictionary> record = parser(version30, context)->parseData(asBytes(card(version30, lines)));
    EXPECT_TRUE(record) << lines;
    return record.value_or(Dictionary());
  }
  // "(none)" tells a missing element from one whose value is empty.
  static std::string first(const Dictionary& record, std::string_view relationship) {
    const Array& elements = record[relationship].elements();
    return elements.empty() ? std::string("(none)") : elements[0]["value"].textValue();
  }

  ContactPhone phone;
};

TEST_F(VCardLines, In30AFoldIsALineEndAndOneBlankWhereverItFalls) {
  // Folds have to be removed from the raw bytes before anything else is interpreted, since they
  // may split a property name, a parameter value, a UTF-8 character or a quoted-printable code. In
  // "Ren=C3=", line end, blank, "A9e" the fold goes first and leaves =C3=A9, which is é; taking
  // the "=" for a soft break would destroy the code. Just one blank belongs to the fold, so of two
  // blanks one stays in the text.
  const struct {
    const char* lines;
    const char* email;
    const char* note;
  } cases[] = {
      {"EMAIL:jo.doe@exam\r\n ple.org\r\n", "jo.doe@example.org", ""},
      {"EMAIL;TYPE=INTER\r\n NET:jo@example.org\r\n", "jo@example.org", ""},
      {"EM\r\n AIL:jo@example.org\r\n", "jo@example.org", ""},
      {"NOTE:Ren\xc3\r\n \xa9\x65\r\n", "(none)", "Ren\xc3\xa9\x65"},  // Inside a character.
      {"NOTE;ENCODING=QUOTED-PRINTABLE:Ren=C3=\r\n A9e\r\n", "(none)", "Ren\xc3\xa9\x65"},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:Ren=C\r\n 3=A9e\r\n", "(none)", "Ren\xc3\xa9\x65"},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:soft=\r\nbreak\r\n", "(none)", "softbreak"},  // As 2.1 phones write.
      {"NOTE:two\r\n  blanks\r\n", "(none)", "two blanks"},
      {"NOTE:tab\r\n\tfold\r\n", "(none)", "tabfold"},
  };
  for (const auto& [lines, email, note] : cases) {
    const Dictionary record = read(true, lines);
    EXPECT_EQ(first(record, TavoxRelationship_Contacts_Contact_EmailAddresses), email) << lines;
    EXPECT_EQ(record[TavoxAttribute_Contacts_Contact_Notes].textValue(), note) << lines;
  }
}

TEST_F(VCardLines, A21PhoneAndADescriptionsFoldingStyleKeepTheirOwnRule) {
  // The 2.1 rule drops the line end but keeps the blank, which leaves a space within the address;
  // the 3.0 rule drops both. FoldingKeepQP in the context makes the 3.0 codec behave like 2.1
  // here.
  const char* folded = "EMAIL:jo.doe@exam\r\n ple.org\r\n";
  EXPECT_EQ(first(read(false, folded), TavoxRelationship_Contacts_Contact_EmailAddresses), "jo.doe@exam ple.org");
  EXPECT_EQ(
      first(read(true, folded, {{"foldingStyle", "FoldingKeepQP"}}), TavoxRelationship_Contacts_Contact_EmailAddresses),
      "jo.doe@exam ple.org");
  EXPECT_EQ(first(read(true, folded, {{"foldingStyle", "Folding"}}), TavoxRelationship_Contacts_Contact_EmailAddresses),
            "jo.doe@example.org")
      << "a name that is no style leaves the dialect's rule";
}

TEST_F(VCardLines, ReadsObjectsWhoseLinesEndInABareLineFeedAndWritesCRLF) {
  for (const bool version30 : {false, true}) {
    std::unique_ptr<VCardParser> codec = parser(version30);
    // The continuation starts with two blanks so that the dialects differ: 3.0 takes one away and
    // 2.1 keeps both. The empty line before END must not make the object unreadable.
    const std::string object = std::string("BEGIN:VCARD\nVERSION:") + (version30 ? "3.0" : "2.1") +
                               "\nN:Doe;Jo\nNOTE:folded\n  here\nX-OWN:kept\n\nEND:VCARD\n";
    const std::optional<Dictionary> record = codec->parseData(asBytes(object));
    ASSERT_TRUE(record) << version30;
    EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_FirstName], Value("Jo"));
    EXPECT_EQ((*record)[TavoxAttribute_Contacts_Contact_Notes], Value(version30 ? "folded here" : "folded  here"));
    const std::string written = text(codec->dumpDataFromObject(*record));
    EXPECT_THAT(written, HasSubstr("\r\nX-OWN:kept\r\n"));
    // Equal counts mean that no line feed went out without a carriage return to match it, even
    // though the input had none.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), std::count(written.begin(), written.end(), '\r'));
  }
}

// What the conduit does not read goes back to the phone as it came: group, name, parameters and value bytes.
TEST_F(VCardLines, KeepsThePhonesOwnLinesByteForByte) {
  // Each line has something a rewrite would easily lose: an empty value, a group prefix, mixed
  // case in the name and parameters, a trailing comma in a parameter, or quoted-printable text
  // that must not be decoded and encoded again.
  const char* lines[] = {
      "X-CUSTOM;X-ID=ab12cd:v\r\n",
      "X-MS-TEL;CALLBACK:123\r\n",
      "GEO:\r\n",
      "X-EMPTY:\r\n",
      "item1.X-ABLabel:_$!<Other>!$_\r\n",
      "X-Mixed;type=Work,Home;X-E164=0123,:x\r\n",
      "X-QP;ENCODING=QUOTED-PRINTABLE;CHARSET=utf-8:caf=C3=A9\r\n",
  };
  for (const bool version30 : {false, true}) {
    std::unique_ptr<VCardParser> codec = parser(version30);
    for (const char* line : lines) {
      const std::string object = card(version30, std::string("N:Doe;Jo\r\n") + line);
      const std::optional<Dictionary> record = codec->parseData(asBytes(object));
      ASSERT_TRUE(record) << line;
      // The CRLF in front and the one that ends the line make this a match of the whole line, so a
      // changed prefix or an added ending would fail as well.
      EXPECT_THAT(text(codec->dumpDataFromObject(*record)), HasSubstr(std::string("\r\n") + line))
          << version30 << " " << line;
      EXPECT_EQ(testing::roundTripFault(*codec, asBytes(object), true), "") << line;
    }
  }
}

TEST_F(VCardLines, ReadsAGroupedPropertyAsItselfAndKeepsTheRestOfItsGroup) {
  std::unique_ptr<VCardParser> codec = parser(true);
  // Both lines carry the group item1, which ties the label to the address. The codec must look up
  // EMAIL without the prefix, yet remember the prefix for writing.
  const std::optional<Dictionary> record = codec->parseData(
      asBytes(card(true, "N:Doe;Jo\r\nitem1.EMAIL;type=INTERNET:jo@example.org\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n")));
  ASSERT_TRUE(record);
  EXPECT_EQ(first(*record, TavoxRelationship_Contacts_Contact_EmailAddresses), "jo@example.org");
  const std::string written = text(codec->dumpDataFromObject(*record));
  // The address is unchanged, so it gets its group back. The type parameter is not repeated, which
  // shows that this line is written anew and not copied.
  EXPECT_THAT(written, HasSubstr("\r\nitem1.EMAIL:jo@example.org\r\n"));
  EXPECT_THAT(written, HasSubstr("\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"));
  // The address changed on the computer leaves the group, whose other lines stay in it.
  Dictionary changed = *record;
  // With a new value the remembered group no longer applies, and EMAIL is written without a
  // prefix. The label line is kept separately and stays as it was.
  changed.set(TavoxRelationship_Contacts_Contact_EmailAddresses,
              Array{Value(Dictionary{{"value", "jo@example.net"}, {"type", "work"}})});
  const std::string moved = text(codec->dumpDataFromObject(changed));
  EXPECT_THAT(moved, HasSubstr("\r\nEMAIL:jo@example.net\r\n"));
  EXPECT_THAT(moved, HasSubstr("\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"));
  // A name with two groups is still no name.
  EXPECT_FALSE(codec->parseData(asBytes(card(true, "a.b.EMAIL:jo@example.org\r\n"))));
}

TEST_F(VCardLines, ReadsEmptyParameterValuesAndCommaListsIn21) {
  // A trailing comma, nothing after "=", or just a blank there are all accepted, and the property
  // is still read. Each such line would otherwise cost the user a number or an address.
  const struct {
    bool version30;
    const char* line;
    std::string_view relationship;
    const char* value;
  } cases[] = {
      {true, "TEL;X-EVOLUTION-E164=0123456789,:0123456789\r\n", TavoxRelationship_Contacts_Contact_PhoneNumbers,
       "0123456789"},
      {false, "TEL;X-EVOLUTION-E164=0123456789,:0123456789\r\n", TavoxRelationship_Contacts_Contact_PhoneNumbers,
       "0123456789"},
      {true, "EMAIL;X-INTERN=:jo@example.org\r\n", TavoxRelationship_Contacts_Contact_EmailAddresses, "jo@example.org"},
      {false, "EMAIL;X-INTERN= ;TYPE=HOME:jo@example.org\r\n", TavoxRelationship_Contacts_Contact_EmailAddresses,
       "jo@example.org"},
      {false, "TEL;TYPE=HOME,VOICE:555\r\n", TavoxRelationship_Contacts_Contact_PhoneNumbers, "555"},
  };
  for (const auto& [version30, line, relationship, value] : cases) {
    EXPECT_EQ(first(read(version30, line), relationship), value) << version30 << " " << line;
  }
  // The list is split at the comma and VOICE does not disturb the match, so HOME alone decides the
  // type.
  const Dictionary listed = read(false, "TEL;TYPE=HOME,VOICE:555\r\n");
  EXPECT_EQ(listed[TavoxRelationship_Contacts_Contact_PhoneNumbers].elements()[0]["type"],
            Value(TavoxEnumValue_Contacts_PhoneNumber_Type_Home));
}

// A NUL ends the object for every reader: it is encoded where the dialect can, and dropped where it cannot.
TEST_F(VCardLines, NeverWritesAValueInAFormItsOwnReaderRefuses) {
  // The length 7 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "Mar".
  const Dictionary record{{TavoxAttribute_Contacts_Contact_LastName, std::string("Mar\0tin", 7)},
                          {TavoxAttribute_Contacts_Contact_FirstName, "Anne"}};
  // 2.1 writes the NUL as =00, even when the context asks for 8BIT. With the encoding NONE, and in
  // 3.0, no encoded form is used, so the NUL is left out and "Martin" remains.
  const struct {
    bool version30;
    Dictionary context;
    const char* line;
  } cases[] = {
      {false, {}, "N;ENCODING=QUOTED-PRINTABLE:Mar=00tin;Anne\r\n"},
      {false, {{"encoding", "8BIT"}}, "N;ENCODING=QUOTED-PRINTABLE:Mar=00tin;Anne\r\n"},
      {false, {{"encoding", "NONE"}}, "N:Martin;Anne\r\n"},
      {true, {}, "N:Martin;Anne\r\n"},
  };
  for (const auto& [version30, context, line] : cases) {
    std::unique_ptr<VCardParser> codec = parser(version30, context);
    const std::optional<Bytes> written = codec->dumpDataFromObject(record);
    EXPECT_THAT(text(written), HasSubstr(line)) << version30;
    ASSERT_TRUE(written);
    // Just acceptance is checked, because a name whose NUL was dropped cannot equal the original.
    EXPECT_TRUE(codec->parseData(*written)) << text(written);
  }
}

TEST_F(VCardLines, ReadsAndWritesEveryCharsetTheConverterKnows) {
  // Quoted-printable is undone before the charset is applied, as the koi8-r line needs. With an
  // unknown charset the bytes decide: C3 A9 is valid UTF-8 and gives é, while a lone E9 is not and
  // is read as the Latin-1 é.
  const struct {
    const char* line;
    const char* lastName;
  } readings[] = {
      {"N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2;\r\n", "Иванов"},
      {"N;CHARSET=koi8-r;ENCODING=QUOTED-PRINTABLE:=E9=D7=C1=CE=CF=D7;\r\n", "Иванов"},
      {"N;CHARSET=UTF8:Caf\xc3\xa9;\r\n", "Café"},
      {"N;CHARSET=X-NO-SUCH-CHARSET:Caf\xc3\xa9;\r\n", "Café"},  // Read as if it named none.
      {"N;CHARSET=X-NO-SUCH-CHARSET:Caf\xe9;\r\n", "Café"},
  };
  for (const auto& [line, lastName] : readings) {
    EXPECT_EQ(read(false, line)[TavoxAttribute_Contacts_Contact_LastName], Value(lastName)) << line;
  }

  // 2.1 encodes text beyond ASCII and names its charset; 3.0 writes the bytes as they are and
  // names any charset but UTF-8. Names are written in standard form, so "utf8" becomes UTF-8 and
  // "latin1" becomes ISO-8859-1, and an unknown charset falls back to UTF-8.
  const struct {
    bool version30;
    const char* charset;
    // "È¦" is chosen because its Latin-1 bytes, C8 A6, are also valid UTF-8 for the single letter
    // Ȧ. Without the CHARSET parameter the reader would accept them and return the wrong text
    // without any error.
    const char* lastName;
    const char* line;
  } writings[] = {
      {false, "WINDOWS-1251", "Иванов", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=WINDOWS-1251:=C8=E2=E0=ED=EE=E2\r\n"},
      {false, "X-NO-SUCH-CHARSET", "Café", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9\r\n"},
      {false, "utf8", "Café", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9\r\n"},
      {false, "latin1", "Café", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9\r\n"},
      {true, "WINDOWS-1251", "Иванов", "N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2\r\n"},
      // 3.0 reads a value without CHARSET as UTF-8: one in Latin-1 says so, or it would change at each sync.
      {true, "ISO-8859-1", "È¦", "N;CHARSET=ISO-8859-1:\xc8\xa6\r\n"},
      {true, "UTF-8", "È¦", "N:È¦\r\n"},
  };
  for (const auto& [version30, charset, lastName, line] : writings) {
    std::unique_ptr<VCardParser> codec = parser(version30, {{"charset", charset}});
    const std::optional<Bytes> written =
        codec->dumpDataFromObject({{TavoxAttribute_Contacts_Contact_LastName, lastName}});
    EXPECT_THAT(text(written), HasSubstr(line)) << charset;
    ASSERT_TRUE(written);
    // The same codec must recover the name from its own output, so the charset it announces has to
    // be the one it really used.
    const std::optional<Dictionary> back = codec->parseData(*written);
    ASSERT_TRUE(back) << text(written);
    EXPECT_EQ((*back)[TavoxAttribute_Contacts_Contact_LastName], Value(lastName)) << charset;
  }
}

// A description may spell the charsets of the table its own way; the converter still knows every other.
TEST_F(VCardLines, KnowsCharsetsByTheDescriptionsSpellingAndTheConverterByAnyOther) {
  // The place in the list decides which charset is meant, and the entry is just the spelling used
  // for it. The second place is UTF-7, here called X-SEVEN, in which +AOk- is é.
  const Dictionary spelt = {{"charsetTable", Names{"", "X-SEVEN", "UTF-8", "LATIN1", "US-ASCII"}}};
  // The table's spelling is found in spite of lower case and the blank before the colon.
  // WINDOWS-1251 is not in the table, so the converter has to know it.
  const struct {
    const char* line;
    const char* lastName;
  } readings[] = {
      {"N;CHARSET=x-seven :caf+AOk-;\r\n", "café"},  // A spelling that only the table knows.
      {"N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2;\r\n", "Иванов"},
  };
  for (const auto& [line, lastName] : readings) {
    EXPECT_EQ(read(false, line, spelt)[TavoxAttribute_Contacts_Contact_LastName], Value(lastName)) << line;
  }

  // Both latin1 and ISO-8859-1 lead to the same entry and go out as LATIN1. In 3.0, "utf8" is
  // recognised as UTF-8 and so needs no CHARSET parameter.
  const struct {
    bool version30;
    const char* charset;
    const char* lastName;
    const char* line;
  } writings[] = {
      // An entry of the table, by whichever of its names, goes out as the table spells it.
      {false, "latin1", "Café", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=LATIN1:Caf=E9\r\n"},
      {false, "ISO-8859-1", "Café", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=LATIN1:Caf=E9\r\n"},
      {false, "WINDOWS-1251", "Иванов", "N;ENCODING=QUOTED-PRINTABLE;CHARSET=WINDOWS-1251:=C8=E2=E0=ED=EE=E2\r\n"},
      {true, "utf8", "È¦", "N:È¦\r\n"},
  };
  for (const auto& [version30, charset, lastName, line] : writings) {
    // The shared table is const, so each case adds its charset to a copy.
    Dictionary context = spelt;
    context.set("charset", Value(charset));
    std::unique_ptr<VCardParser> codec = parser(version30, context);
    const std::optional<Bytes> written =
        codec->dumpDataFromObject({{TavoxAttribute_Contacts_Contact_LastName, lastName}});
    EXPECT_THAT(text(written), HasSubstr(line)) << charset;
    ASSERT_TRUE(written);
    const std::optional<Dictionary> back = codec->parseData(*written);
    ASSERT_TRUE(back) << text(written);
    EXPECT_EQ((*back)[TavoxAttribute_Contacts_Contact_LastName], Value(lastName)) << charset;
  }
}

}  // namespace
}  // namespace conduit::vobject::test
