// Cases that fuzzing found: what the codec reads, it writes so that it reads again the same.
#include "Cards.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "phones/RoundTrip.h"

namespace conduit::vobject::test {
namespace {

TEST(VCardRoundTrip, FindingsOfFuzzing) {
  const struct {
    bool version30;
    Dictionary context;
    std::string object;
  } cases[] = {
      // A parameter value of blanks is none: written back as empty, it would make the object unreadable.
      {true, {}, "BEGIN:VCARD\r\nX-A;TYPE=WORK, ,VOICE:1\r\nEND:VCARD"},
      // A name is no continuation of the line before, not even after an empty line.
      {false, {}, "BEGIN:VCARD\r\nNOTE:a\r\n\r\n\tX-FOO:1\r\nEND:VCARD"},
      // A part that ends in a line break loses it, as a whole value does.
      {false, {}, "BEGIN:VCARD\r\nORG:Acme;Sales\n;x\r\nEND:VCARD"},
      // A BEGIN line kept as a property would start an object inside the one written.
      {false, {}, "BEGIN:VCARD\r\nBEGIN:VCARD\r\nTEL:1\r\nEND:VCARD"},
      {false, {}, "BEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD"},
      {false, {}, "BEGIN:VCARD\r\n BEGIN:VCARD\r\nTEL:1\r\nEND:VCARD"},
      {false, {}, "BEGIN:VCARD\r\nTEL:1\r\nEND;X-A=B:x\r\nEND:VCARD"},
      // 3.0 knows one line break; a lone carriage return reads as it.
      {true, {}, "BEGIN:VCARD\r\nN:a\rb;c\\\rd\r\nEND:VCARD"},
      // Links and e-mail addresses are escaped as they are unescaped.
      {true, {}, "BEGIN:VCARD\r\nURL:www.example.org/a\\\\b\\nc\r\nEND:VCARD"},
      {false, {{"escapeBackslash", true}}, "BEGIN:VCARD\r\nEMAIL:a\\\\\\\\b\r\nURL:a\\\\b\r\nEND:VCARD"},
      // Blanks after the first ";" are no part of a parameter's name, as after any other.
      {false, {}, "BEGIN:VCARD\r\nX-PIC;\tENCODING=BASE64;TYPE=JPEG:QUJD\r\nEND:VCARD"},
      {true, {}, "BEGIN:VCARD\r\nX-PIC; \tTYPE=HOME:1\r\nEND:VCARD"},
      // The parts after those the engine holds go back as the writer gives them: a line break there as a space.
      {true, {}, "BEGIN:VCARD\r\nORG:a;b;c\nd\r\nEND:VCARD"},
      // A phone that holds its addresses as labels is written every address as one.
      {false,
       {{"useLABELStreetAddr", true}},
       "BEGIN:VCARD\r\nADR;WORK:;;1 Main St\r\nLABEL;WORK:1 Main St\r\nEND:VCARD"},
      // A grouped property that the writer spells otherwise leaves its group, and nothing else changes.
      {true, {}, "BEGIN:VCARD\r\nitem1.ORG:a\rb\r\nitem1.X-LABEL:x\r\nEND:VCARD"},
      // 3.0 can write no NUL, which it drops: it drops one read as well.
      {true, {}, "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:Doe;An=00n\r\nEND:VCARD"},
      {false, {{"encoding", "NONE"}}, "BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=00b\r\nEND:VCARD"},
      // 3.0 writes no CHARSET, so a UTF-7 text would read back as its ASCII spelling.
      {true, {{"charset", "UTF-7"}}, "BEGIN:VCARD\r\nNOTE:caf\xc3\xa9\r\nEND:VCARD"},
      // 3.0 reads an escaped blank as a blank and writes none escaped: at a part's edge it goes as a bare one.
      {true, {}, "BEGIN:VCARD\r\nN:Smith;Ann;\\ B;\\\t\\ Dr;Jr\r\nEND:VCARD"},
      // So does an escaped line break, as at the edge of a whole value, which the part may become.
      {true, {{"useLABELStreetAddr", true}}, "BEGIN:VCARD\r\nADR;WORK:;;\\nMain St\\n\r\nEND:VCARD"},
      // A backslash that ends the last part known escapes no separator before the parts that follow it.
      {false, {}, "BEGIN:VCARD\r\nN:Doe;Ann;;;Jr\\ ;x\r\nORG:Acme;Sales\\ ;East\r\nEND:VCARD"},
      // Of two alike numbers, addresses or links, only the one written with a word of its own goes back with it.
      {false, {}, "BEGIN:VCARD\r\nTEL:1\r\nTEL;X-GYM:1\r\nEND:VCARD"},
      {true, {}, "BEGIN:VCARD\r\nEMAIL;TYPE=INTERNET,X-OWN:a@b\r\nEMAIL;TYPE=INTERNET:a@b\r\nEND:VCARD"},
      {false, {}, "BEGIN:VCARD\r\nURL;X-BLOG:http://a.example/\r\nURL:http://a.example/\r\nEND:VCARD"},
      {false, {}, "BEGIN:VCARD\r\nADR;HOME;X-OLD:;;1 Main St\r\nADR;HOME:;;1 Main St\r\nEND:VCARD"},
      // Which of two alike numbers takes the words of its own may change; the copy read back holds them all the same.
      {true, {}, "BEGIN:VCARD\r\nTEL;TYPE=WORK:2\r\nTEL;TYPE=X-A:1\r\nTEL;TYPE=WORK,X-B:2\r\nEND:VCARD"},
  };
  ContactPhone phone;
  for (const auto& [version30, context, object] : cases) {
    std::unique_ptr<VCardParser> parser = version30 ? std::make_unique<KYVSyncVCard30Parser>(*phone, context)
                                                    : std::make_unique<VCardParser>(*phone, context);
    EXPECT_EQ(testing::roundTripFault(*parser, asBytes(object), true), "") << object;
  }
}

// What the engine has no field for goes back as the phone wrote it, beside what it has.
TEST(VCardRoundTrip, GivesBackWhatTheEngineHoldsNoFieldFor) {
  const std::vector<std::string> objects[] = {
      {"N:Doe;Ann;B;Dr;Jr;Extra"},
      {"ORG:;;East;West", "N:;;;;;x"},
      {"ORG:Acme;Sales;East"},
      {"BDAY:19700102", "BDAY:--05-05"},
      {"ADR;HOME:;;1 Main St", "LABEL;HOME:1 Main St"},
      {"PHOTO;TYPE=JPEG:http://example.org/ann.jpg"},
  };
  ContactPhone phone;
  VCardParser parser(*phone, {});
  for (const std::vector<std::string>& lines : objects) {
    std::string object = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    for (const std::string& line : lines) object += line + "\r\n";
    object += "END:VCARD";
    const std::optional<Dictionary> record = parser.parseData(asBytes(object));
    ASSERT_TRUE(record) << object;
    EXPECT_EQ(text(parser.dumpDataFromObject(*record)), object);
  }
}

}  // namespace
}  // namespace conduit::vobject::test
