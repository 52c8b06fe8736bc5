// PDF values: how they are written, how text parses back, releasing, boxes
// and stream decoding.
#include <gtest/gtest.h>

#include <string>

#include "pdf/PdfObjects.h"

// Checks the text PDF values are written as, the values that text parses back to, and when the
// pool lets an object go. Each test makes its own TPDFStructure, which creates the objects and
// tells through Owns whether one still exists, so no state passes between tests. Most expectations
// compare whole strings, so a changed space, line break or key order in the serialiser fails here.
// The stream test at the end also runs the codecs, through the Filter and DecodeParms entries of a
// stream's dictionary.
TEST(PdfObjects, Serialisation) {
  TPDFStructure pool;
  TPDFDictionary* d = pool.NewDictionary();
  d->AddEntry("Type", pool.GetCommonName("Page"));
  EXPECT_EQ(d->Serialise(), "<<\n/Type /Page\n>>\n");
  EXPECT_EQ(pool.NewName("A B")->Serialise(), "/A#20B");
  // The number sign starts an escape itself, so it has to be escaped too; written raw, it would be
  // read back as the start of one.
  EXPECT_EQ(pool.NewName("a/b#")->Serialise(), "/a#2Fb#23");
  struct {
    double v;
    const char* text;
  } nums[] = {{612, "612"}, {0.5, "0.5"}, {-0.25, "-0.25"}, {1234.56789, "1234.5678"}, {3.0, "3"}, {0, "0"}};
  // Digits after the fourth decimal are cut, not rounded: 1234.56789 gives 1234.5678. A whole
  // value such as 3.0 loses its point.
  for (const auto& n : nums) EXPECT_EQ(pool.NewNumeric(n.v)->Serialise(), n.text);
  EXPECT_EQ(pool.NewString("a(b)\\c\n", 0)->Serialise(), "(a\\(b\\)\\\\c\\n)");
  EXPECT_EQ(pool.NewString("Hi", 1)->Serialise(), "<4869>");
  EXPECT_EQ(pool.NewReference(5, 0)->Serialise(), "5 0 R");
  EXPECT_EQ(pool.NewIntegerArray({0, 0, 612, 792})->Serialise(), "[ 0 0 612 792 ]");
  EXPECT_EQ(pool.NewNull()->Serialise(), "null");
  EXPECT_EQ(pool.NewBoolean(true)->Serialise(), "true");
  // Long arrays break their line after 80 characters.
  std::vector<int> many(60, 12345);
  // Sixty five-digit numbers with their blanks take about 360 characters, so at least one break
  // must appear; where it falls is not checked.
  const std::string arr = pool.NewIntegerArray(many)->Serialise();
  EXPECT_NE(arr.find('\n'), std::string::npos);
  // A stream is its dictionary, the keyword, the data and endstream.
  TPDFStream* s = pool.NewStream("xyz");
  // Length counts the three data bytes only, not the newline before or after them.
  EXPECT_EQ(s->Serialise(), "<<\n/Length 3\n>>\nstream\nxyz\nendstream");
}

// Each text is parsed and written again, so the second column shows the normal form, not the
// input. An odd hexadecimal digit is padded with zero, so <123> becomes <1230>. In /A#2 only one
// digit follows the number sign, so the sign stays a plain character and is written back as #23,
// giving /A#232.
TEST(PdfObjects, ParseTable) {
  TPDFStructure pool;
  struct {
    const char* text;
    const char* written;  // nullptr: parses as none
  } cases[] = {
      {"<<>> ", "<<\n>>\n"},
      {"<<>>", "<>"},  // four characters alone: an empty hexadecimal string
      {"[]", nullptr},
      {"[ 1 2 ] ", "[ 1 2 ]"},
      {"1 0 R", "1 0 R"},
      {"1 0 obj", "1"},
      {"-5", "-5"},
      {"+5", nullptr},
      {".5", "0.5"},
      {"3.", "3"},
      {"(a\\(b)", "(a\\(b)"},
      {"(unclosed", nullptr},
      {"(\\101)", "(A)"},
      {"(a\\\nb)", "(ab)"},
      {"(x\\qy)", "(x\\\\qy)"},
      {"<48 65 6C 6c 6F>", "<48656C6C6F>"},
      {"<123>", "<1230>"},
      {"/A#20B", "/A#20B"},
      {"/A#2", "/A#232"},
      {"true", "true"},
      {"truex", nullptr},
      {"null]", "null"},
      {"obj", nullptr},
      {"", nullptr},
      {"<< /A 1 /B [ /C (d) ] /E << /F 2 0 R >> >>",
       "<<\n/A 1\n/B [ /C (d) ]\n/E <<\n/F 2 0 R\n>>\n>>\n"},
      {"% comment\n<< /A 1 >>", "<<\n/A 1\n>>\n"},
      // A comment runs to the end of its line and counts as white space.
      {"<< /A 1 % note\n /B 2 >>", "<<\n/A 1\n/B 2\n>>\n"},
      {"[ 1 % a\r\n% b\r  2 %c\n0 R ]", "[ 1 2 0 R ]"},
  };
  for (const auto& c : cases) {
    TPDFObject* o = pool.ParseObject(c.text);
    if (!c.written) {
      EXPECT_EQ(o, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(o, nullptr) << c.text;
    EXPECT_EQ(o->Serialise(), c.written) << c.text;
  }
  // Lower and upper case digits and blanks between them are accepted; mode 1 is what makes the
  // string go out in hexadecimal again.
  auto* hex = AsString(pool.ParseObject("<48 65 6C 6C 6F>"));
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(hex->Value(), "Hello");
  EXPECT_EQ(hex->Mode(), 1);
  auto* name = AsName(pool.ParseObject("/A#20B"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Value(), "A B");
}

TEST(PdfObjects, DeepNestingAndJunkDoNotCrash) {
  TPDFStructure pool;
  // None of these brackets is ever closed, yet a value must come back: running out of text inside
  // an array or dictionary gives an object, not null.
  const std::string deep(100000, '[');
  TPDFObject* o = pool.ParseObject(deep + "1");
  ASSERT_NE(o, nullptr);
  const std::string deepDict = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "<< /A ";
    return s + "1";
  }();
  EXPECT_NE(pool.ParseObject(deepDict), nullptr);
  // The length is passed because the literal holds a zero byte, which would otherwise end the
  // string after one character.
  EXPECT_EQ(pool.ParseObject(std::string("\xFF\x00\x01", 3)), nullptr);
}

TEST(PdfObjects, CommonNamesAndReleasing) {
  TPDFStructure pool;
  EXPECT_EQ(pool.GetCommonName("Type"), pool.GetCommonName("Type"));
  TPDFName* a = pool.GetCommonName("Odd");
  TPDFName* b = pool.GetCommonName("Odd");
  // Only some names are shared: Type gives the same object twice, while Odd gives a new one per
  // call, although both of those are marked Common.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->Common() && b->Common());

  TPDFNumeric* n = pool.NewNumeric(1);
  TPDFArray* arr = pool.NewArray();
  arr->Append(n);
  pool.ReleaseObject(n);  // still held by the array
  EXPECT_TRUE(pool.Owns(n));
  TPDFNumeric* m = pool.NewNumeric(2);
  arr->Replace(0, m);  // the old item is free now
  // The array was the last holder of n, so replacing the item frees it. The pointer may only be
  // compared from here on, never followed.
  EXPECT_FALSE(pool.Owns(n));
  EXPECT_EQ(arr->Serialise(), "[ 2 ]");
  // An item also held by another array survives Replace.
  TPDFArray* other = pool.NewArray();
  other->Append(m);
  arr->Replace(0, pool.NewNumeric(3));
  EXPECT_TRUE(pool.Owns(m));
  // Releasing a dictionary frees its values with it.
  TPDFDictionary* d = pool.NewDictionary();
  TPDFArray* inner = pool.NewIntegerArray({1, 2});
  d->AddEntry("K", inner);
  d->Release();
  EXPECT_FALSE(pool.Owns(d));
  EXPECT_FALSE(pool.Owns(inner));
  // A dictionary never holds itself.
  TPDFDictionary* self = pool.NewDictionary();
  self->AddEntry("Me", self);
  // The entry is dropped without an error. Values are written inside their dictionary, so one that
  // held itself could never be written to an end.
  EXPECT_EQ(self->EntryCount(), 0);
}

TEST(PdfObjects, DictionaryEntries) {
  TPDFStructure pool;
  TPDFDictionary* d = pool.NewDictionary();
  d->AddEntry("A", pool.NewNumeric(1));
  d->AddEntry("B", pool.NewNumeric(2));
  d->AddEntry("A", pool.NewNumeric(3));  // replaced in place
  EXPECT_EQ(d->Serialise(), "<<\n/A 3\n/B 2\n>>\n");
  EXPECT_EQ(d->GetInteger("B", -1), 2);
  EXPECT_EQ(d->GetInteger("C", -1), -1);
  d->RemoveEntry("A");
  EXPECT_EQ(d->IndexOfKey("A"), -1);
  d->AddEntry("Type", pool.NewName("Page"));
  EXPECT_EQ(d->TypeName(), "Page");
}

TEST(PdfObjects, Rectangle) {
  TPDFStructure pool;
  // The corners are given in reverse order; the rectangle sorts them, so left is below right and
  // bottom below top. Side counts left, bottom, right, top from 0.
  TPDFRectangle r(pool.NewIntegerArray({612, 792, 0, 0}));
  ASSERT_TRUE(r.IsValid());
  EXPECT_EQ(r.Left(), 0);
  EXPECT_EQ(r.Bottom(), 0);
  EXPECT_EQ(r.Right(), 612);
  EXPECT_EQ(r.Top(), 792);
  EXPECT_EQ(r.Side(2), 612);
  EXPECT_EQ(r.Side(3), 792);
  TPDFRectangle bad(pool.NewIntegerArray({1, 2, 3}));
  EXPECT_FALSE(bad.IsValid());
  EXPECT_EQ(bad.Width(), 0);
}

TEST(PdfObjects, StreamDecoding) {
  TPDFStructure pool;
  // Flate with a PNG predictor.
  const std::string rows = std::string("\x01\x01\x01\x01\x01", 5) + std::string("\x02\x01\x01\x01\x01", 5);
  TPDFStream* s = pool.NewStream(CompressText(rows));
  s->Dictionary()->AddEntry("Filter", pool.GetCommonName("FlateDecode"));
  s->Dictionary()->AddEntry("DecodeParms", pool.ParseObject("<< /Predictor 12 /Columns 4 >>"));
  // With four columns a row is five bytes, its filter number first. Row one uses Sub, adding the
  // byte to the left: 1 2 3 4. Row two uses Up, adding the row above: 2 3 4 5.
  EXPECT_EQ(s->DecodedData(), std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
  // ASCII85 then Flate, as an array of filters.
  TPDFStream* t = pool.NewStream("GaurJc,n(/a?Yge3\\CVb~>");
  t->Dictionary()->AddEntry("Filter", pool.ParseObject("[ /A85 /Fl ]"));
  // The short filter names work like the long ones, and the array is applied from first to last.
  EXPECT_EQ(t->DecodedData(), "hello hello hello");
  // Unknown filters leave the data alone.
  TPDFStream* u = pool.NewStream("raw");
  u->Dictionary()->AddEntry("Filter", pool.NewName("DCTDecode"));
  EXPECT_EQ(u->DecodedData(), "raw");
  // SetData with compression sets the filter and the length.
  TPDFStream* v = pool.NewStream("");
  v->SetData(std::string(1000, 'a'), true);
  EXPECT_EQ(v->DecodedData(), std::string(1000, 'a'));
  // Length follows the stored, compressed bytes, not the 1000 that were passed in.
  EXPECT_EQ(v->Dictionary()->GetInteger("Length", -1), static_cast<int>(v->Data().size()));
  v->SetData("plain", false);
  // The old Filter entry has to go, or decoding would try to inflate plain text.
  EXPECT_EQ(v->Dictionary()->GetEntry("Filter"), nullptr);
  EXPECT_EQ(v->DecodedData(), "plain");
}
