/*
 * Checks how fields are read from and written to field lines. Tables of byte strings go through
 * readField by way of StringInput, an in-memory file that limits how much each read returns, and
 * the values or the error text are compared with the expected ones. The tables run at two read
 * sizes, so a rule that works only when its bytes share one buffer would show up. The later tests
 * cover the written form and the replacement of bytes that a quoted text cannot carry.
 */
#include "settings/field_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

// The bytes of a file, handed out `chunk` bytes per read so that every rule is also
// exercised across buffer refills.
struct StringInput : InputFile {
  std::string bytes;
  // The most bytes one read returns, whatever the caller asks for.
  long chunk;
  std::size_t at = 0;
  FaultKind failWith = FaultKind::none;  // the fault once the bytes are used up
  StringInput(std::string b, long c) : bytes(std::move(b)), chunk(c) {}
  long read(char* buffer, long n, Fault& fault) override {
    // The fault waits until the bytes are used up, so fields that end before that point can still
    // be read.
    if (at == bytes.size() && failWith != FaultKind::none) {
      fault.kind = failWith;
      return -1;
    }
    // The smallest of the room offered, the chunk and what is left. When nothing is left this is
    // 0, which peekByte takes as the end of the file.
    long count = std::min<long>({n, chunk, static_cast<long>(bytes.size() - at)});
    bytes.copy(buffer, static_cast<std::size_t>(count), at);
    at += static_cast<std::size_t>(count);
    return count;
  }
};

// 4096 delivers these short inputs in one read; 1 forces a refill for each byte, so that CR and
// LF, for instance, arrive separately.
constexpr long chunkSizes[] = {4096, 1};

using K = ReadKind;
std::string text(const char* s) { return s; }
// A plain int selects no member of Field, so the 16-bit type has to be given explicitly.
int16_t integer(int v) { return static_cast<int16_t>(v); }

// Reads the fields of `kinds` in order; "" when all were read, else the error's text.
std::string readAll(const std::string& bytes, const std::vector<ReadKind>& kinds, long chunk,
                    std::vector<Field>& values) {
  StringInput input(bytes, chunk);
  FieldReader reader{input};
  return test::errorOf([&] {
    // Values are appended one at a time, so those read before an error stay in the caller's vector
    // and can be counted.
    for (ReadKind kind : kinds) values.push_back(readField(reader, kind));
  });
}

// The kind is part of the text, so a single 7 does not match an integer 7. Singles are compared to
// the six decimals that std::to_string prints.
std::string shown(const Field& f) {
  if (auto t = std::get_if<std::string>(&f)) return "text[" + *t + "]";
  if (auto s = std::get_if<float>(&f)) return "single " + std::to_string(*s);
  return "integer " + std::to_string(std::get<int16_t>(f));
}

// The two vectors run in parallel: values[i] is what reading kinds[i] must return.
struct Case {
  std::string bytes;
  std::vector<ReadKind> kinds;
  std::vector<Field> values;
};

void expectFields(const std::vector<Case>& cases) {
  for (long chunk : chunkSizes) {
    for (const auto& c : cases) {
      std::vector<Field> values;
      std::string error = readAll(c.bytes, c.kinds, chunk, values);
      EXPECT_EQ(error, "") << testing::PrintToString(c.bytes);
      // An assertion, because the loop below indexes both vectors by the same count.
      ASSERT_EQ(values.size(), c.values.size()) << testing::PrintToString(c.bytes);
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(shown(values[i]), shown(c.values[i]))
            << testing::PrintToString(c.bytes) << " field " << i + 1 << " chunk " << chunk;
      }
    }
  }
}

// Many cases end in a second field, which comes out right only if the first consumed its separator
// and nothing more. After a closing quote a lone LF is not a separator; it passes into the
// following number, which ignores it. The literal with Ctrl-Z is split because the C and D behind
// it would otherwise count as digits of the escape.
TEST(ReadField, TextFields) {
  expectFields({
      {"\" TEST\",1", {K::text, K::single}, {text(" TEST"), 1.0f}},
      {"\"  TEST  \",1", {K::text, K::single}, {text("  TEST  "), 1.0f}},
      {"  TEST  ,1", {K::text, K::single}, {text("TEST"), 1.0f}},
      {"\"\",1", {K::text, K::single}, {text(""), 1.0f}},
      {",1", {K::text, K::single}, {text(""), 1.0f}},
      // Between quotes commas and line ends belong to the text.
      {"\"A,B\r\nC\",7", {K::text, K::single}, {text("A,B\r\nC"), 7.0f}},
      {"\"ABC", {K::text}, {text("ABC")}},
      // After the closing quote: blanks, then a comma or CR LF is passed over.
      {"\"A\"   ,  7", {K::text, K::single}, {text("A"), 7.0f}},
      {"\"A\"\r\n7", {K::text, K::single}, {text("A"), 7.0f}},
      {"\"A\"\r7", {K::text, K::single}, {text("A"), 7.0f}},
      // Anything else begins the next field.
      {"\"A\"B,C", {K::text, K::text, K::text}, {text("A"), text("B"), text("C")}},
      {"\"A\"\n7", {K::text, K::single}, {text("A"), 7.0f}},
      // Unquoted: LF is dropped, leading TABs go, a trailing TAB stays.
      {"AB\nCD,1", {K::text, K::single}, {text("ABCD"), 1.0f}},
      {"\t X,1", {K::text, K::single}, {text("X"), 1.0f}},
      {"X\t ,1", {K::text, K::single}, {text("X\t"), 1.0f}},
      {"A B\r\nC", {K::text, K::text}, {text("A B"), text("C")}},
      {"A\n\rB,C", {K::text, K::text}, {text("AB"), text("C")}},
      // A number's blank does not end a text, nor does a quote inside it.
      {"SAY \"HI\",1", {K::text, K::single}, {text("SAY \"HI\""), 1.0f}},
      // NUL bytes vanish; Ctrl-Z is the end of the file.
      {std::string("\"A\0B\",1", 7), {K::text, K::single}, {text("AB"), 1.0f}},
      {"\"AB\x1a"
       "CD\"",
       {K::text},
       {text("AB")}},
  });
}

// Conversion stops at the first character that cannot belong to the number, so "12abc" is 12 and
// "abc" is 0, and the rest of the field is dropped. In 1, LF, CR, CR, 5 the first CR is swallowed
// after the LF and the second ends the field, giving 1 and 5. The NUL case is built with an
// explicit length, as a C string would stop at the NUL.
TEST(ReadField, DecimalNumbers) {
  expectFields({
      {"12abc,3", {K::single, K::single}, {12.0f, 3.0f}},
      {"abc,3", {K::single, K::single}, {0.0f, 3.0f}},
      {",3", {K::single, K::single}, {0.0f, 3.0f}},
      {"1 , 2", {K::single, K::single}, {1.0f, 2.0f}},
      {"1 2", {K::single, K::single}, {1.0f, 2.0f}},
      {"  1,2", {K::single, K::single}, {1.0f, 2.0f}},
      {".5,2.5", {K::single, K::single}, {0.5f, 2.5f}},
      {"-3,+4,-.5", {K::single, K::single, K::single}, {-3.0f, 4.0f, -0.5f}},
      {"1E3,1D2,2.5e-1", {K::single, K::single, K::single}, {1000.0f, 100.0f, 0.25f}},
      {"0.1,21.8", {K::single, K::single}, {0.1f, 21.8f}},
      // TAB and LF are passed over inside a number.
      {"1\t2,3", {K::single, K::single}, {12.0f, 3.0f}},
      {"\t5", {K::single}, {5.0f}},
      {"\t", {K::single}, {0.0f}},
      // LF alone does not end a field: 1, LF, 800 is one number.
      {"1\n800,5", {K::single, K::single}, {1800.0f, 5.0f}},
      {"1\n\r800,5", {K::single, K::single}, {1800.0f, 5.0f}},
      {"1\r\n800", {K::single, K::single}, {1.0f, 800.0f}},
      {"1\r800", {K::single, K::single}, {1.0f, 800.0f}},
      {"1\n\r\r5", {K::single, K::single}, {1.0f, 5.0f}},
      // A line end where a field was due is an empty field.
      {"\r\n", {K::single}, {0.0f}},
      {"1,\r\n", {K::single, K::single}, {1.0f, 0.0f}},
      {std::string("1\0"
                   "2",
                   3),
       {K::single},
       {12.0f}},
      // Type marks "!" and "#" are ignored; "%" and "&" accepted where they fit.
      {"5!,6#,7%,8&",
       {K::single, K::single, K::integer, K::single},
       {5.0f, 6.0f, integer(7), 8.0f}},
      {"40000&", {K::single}, {40000.0f}},
  });
}

// Ties go to the even neighbour in both signs: 1.5 and 2.5 both give 2, and -2.5 gives -2. The
// range applies to the rounded value, so -32768.5 is accepted as -32768.
TEST(ReadField, IntegersRoundHalfToEven) {
  expectFields({
      {"1.5,2.5,3.5,-2.5",
       {K::integer, K::integer, K::integer, K::integer},
       {integer(2), integer(2), integer(4), integer(-2)}},
      {"32767.4,-32768,-32768.5",
       {K::integer, K::integer, K::integer},
       {integer(32767), integer(-32768), integer(-32768)}},
      {"15,240", {K::integer, K::integer}, {integer(15), integer(240)}},
  });
}

// &H2FC is 2*256 + 15*16 + 12 = 764, and octal 17 is 15. Values that fit in sixteen bits are read
// as signed, so &HFFFF is -1, while &H10000 needs more bits and is 65536; &HFFFFFFFF is -1 again
// as 32 bits. A prefix without a valid digit gives 0, as in "&8", where 8 is no octal digit. The
// blank before &H1F is skipped before the base is decided.
TEST(ReadField, HexadecimalAndOctal) {
  expectFields({
      {"&H2FC,&h10,&H3fc", {K::single, K::single, K::single}, {764.0f, 16.0f, 1020.0f}},
      {"&O17,&o17,&17", {K::single, K::single, K::single}, {15.0f, 15.0f, 15.0f}},
      {"&HFFFF,&H8000,&H7FFF",
       {K::integer, K::integer, K::integer},
       {integer(-1), integer(-32768), integer(32767)}},
      {"&H10000,&HFFFFFFFF,&H-1", {K::single, K::single, K::single}, {65536.0f, -1.0f, -1.0f}},
      {"&H,&HG,&8,&", {K::single, K::single, K::single, K::single}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {" &H1F%", {K::integer}, {integer(31)}},
      {"&H1 0", {K::single, K::single}, {1.0f, 0.0f}},
  });
}

// Covers missing fields, values out of range and misused type marks. &H10000 fails only as an
// integer, as the table above reads it as a single. &H100000000 and &O40000000000 are both 2 to
// the 32nd, the first value that needs 33 bits. The marks fail on a fraction, an exponent, missing
// digits or a number too large for them, such as 40000%.
TEST(ReadField, Failures) {
  struct Failure {
    std::string bytes;
    std::vector<ReadKind> kinds;
    std::size_t readBefore;  // fields read before the failure
    std::string message;
  };
  const Failure failures[] = {
      {"", {K::text}, 0, "Input past end of file"},
      {"   ", {K::single}, 0, "Input past end of file"},
      {"1,", {K::single, K::single}, 1, "Input past end of file"},
      {"1,\x1a"
       "2",
       {K::single, K::single},
       1,
       "Input past end of file"},
      {"\x1a\"A\"", {K::text}, 0, "Input past end of file"},
      {"40000", {K::integer}, 0, "Overflow"},
      {"32767.5", {K::integer}, 0, "Overflow"},
      {"-32769", {K::integer}, 0, "Overflow"},
      {"&H10000", {K::integer}, 0, "Overflow"},
      {"1E39", {K::single}, 0, "Overflow"},
      {"-1E39", {K::single}, 0, "Overflow"},
      {"1E400", {K::integer}, 0, "Overflow"},
      // Hexadecimal and octal numbers of more than 32 bits.
      {"&H100000000", {K::single}, 0, "Overflow"},
      {"&O40000000000", {K::single}, 0, "Overflow"},
      {"1.5%", {K::integer}, 0, "Type mismatch"},
      {"40000%", {K::single}, 0, "Type mismatch"},
      {"1E2%", {K::single}, 0, "Type mismatch"},
      {"3000000000&", {K::single}, 0, "Type mismatch"},
      {"&H%", {K::single}, 0, "Type mismatch"},
      {"%", {K::single}, 0, "Type mismatch"},
      // Only a field that begins with "&" is in another base: this "&" is a type mark
      // after a number without digits.
      {"-&H1", {K::single}, 0, "Type mismatch"},
  };
  for (long chunk : chunkSizes) {
    for (const auto& f : failures) {
      std::vector<Field> values;
      EXPECT_EQ(readAll(f.bytes, f.kinds, chunk, values), f.message)
          << testing::PrintToString(f.bytes);
      // Checks that the error came at the expected field and not at an earlier or later one.
      EXPECT_EQ(values.size(), f.readBefore) << testing::PrintToString(f.bytes);
    }
  }
}

// The comma ends the first field without another read, so 1 is returned. The second collects the 2
// and asks for more bytes to find its end; that read fails, and the unfinished 2 is not returned
// as a value.
TEST(ReadField, AReadFailureNamesItsCause) {
  StringInput input("1,2", 4096);
  input.failWith = FaultKind::ioError;
  FieldReader reader{input};
  EXPECT_EQ(std::get<float>(readField(reader, K::single)), 1.0f);
  EXPECT_EQ(test::errorOf([&] { readField(reader, K::single); }), "Device I/O error");
}

TEST(FieldLine, WritesTheWorkedExamples) {
  EXPECT_EQ(fieldLineText({text(" TEST"), 1.0f, 800.0f, 13.0f, 5.0f, 764.0f, integer(1), integer(2),
                           0.0f, 0.0f}),
            "\" TEST\",1,800,13,5,764,1,2,0,0\r\n");
  // The quoted text takes 7 bytes, the nine numbers with their commas 23 and the line end 2,
  // together 32.
  EXPECT_EQ(fieldLineText({text(" TEST"), 1.0f, 800.0f, 13.0f, 5.0f, 764.0f, integer(1), integer(2),
                           0.0f, 0.0f})
                .size(),
            32u);
  EXPECT_EQ(fieldLineText({text("TEST"), 0.0f, 800.0f, 12.5f, 5.0f, 888.0f, integer(15),
                           integer(240), 1.0f, 2.5f}),
            "\"TEST\",0,800,12.5,5,888,15,240,1,2.5\r\n");
  EXPECT_EQ(fieldLineText({text(" CQ CQ DE TEST")}), "\" CQ CQ DE TEST\"\r\n");
  EXPECT_EQ(fieldLineText({text("")}), "\"\"\r\n");
}

// No zero is written before the decimal point. 9999999 is written out in seven digits, while 1e7
// takes an exponent. In the same way 1e-7 fits in seven decimals as .0000001, but 1.5e-7 would
// need eight and is written as 1.5E-07.
TEST(FieldLine, WritesNumbersInTheFileNumberForm) {
  struct Case {
    Field value;
    const char* written;
  };
  const Case cases[] = {
      {0.0f, "0"},
      {800.0f, "800"},
      {0.5f, ".5"},
      {2.5f, "2.5"},
      {0.05f, ".05"},
      {-3.0f, "-3"},
      {-0.5f, "-.5"},
      {21.8f, "21.8"},
      {9999999.0f, "9999999"},
      {1e7f, "1E+07"},
      {1e-7f, ".0000001"},
      {1.5e-7f, "1.5E-07"},
      {0.1f, ".1"},
      {integer(-32768), "-32768"},
      {integer(240), "240"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldLineText({c.value}), std::string(c.written) + "\r\n") << c.written;
  }
}

TEST(FieldLine, StorableTextReadsBackAsOneFieldOfTheSameLength) {
  const std::string identifiers[] = {" SAY \"HI\"", "\"",
                                     std::string(" A\x1a"
                                                 "B\0C",
                                                 6),
                                     " A,B\r\nC", "  "};
  for (const auto& id : identifiers) {
    std::string stored = storableText(id);
    EXPECT_EQ(stored.size(), id.size());
    std::vector<Field> values;
    // The 7 behind the text is the check on its end: a quote left inside would close the field
    // early and put other bytes where the number is read.
    EXPECT_EQ(readAll(fieldLineText({stored, 7.0f}), {K::text, K::single}, 4096, values), "");
    ASSERT_EQ(values.size(), 2u);
    // Compared with the stored text, not the identifier, since replaced bytes do not come back.
    // The text of two blanks survives because it is quoted; unquoted it would be trimmed to
    // nothing.
    EXPECT_EQ(std::get<std::string>(values[0]), stored);
    EXPECT_EQ(std::get<float>(values[1]), 7.0f);
  }
  EXPECT_EQ(storableText(" SAY \"HI\""), " SAY `HI`");
  EXPECT_EQ(storableText(std::string(" A\x1a"
                                     "B\0C",
                                     6)),
            " A B C");
  // Commas and line ends stay as they are, because a quoted field carries them unchanged.
  EXPECT_EQ(storableText(" A,B\r\nC"), " A,B\r\nC");
}

}  // namespace
}  // namespace dotward
