/*
 * Tables of answer lines are run through parseAnswer for one field kind at a time, then for mixed
 * kinds, and each row names the expected status and value. A refused line has to give the right
 * reason as well, because the prompt words its message by it. The last test covers isYes, first on
 * bare strings and then on texts that have come through the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"

namespace dotward {
namespace {

constexpr FieldKind T = FieldKind::textField;
constexpr FieldKind S = FieldKind::singleField;
constexpr FieldKind I = FieldKind::integerField;
constexpr AnswerStatus ok = AnswerStatus::accepted;
constexpr AnswerStatus redo = AnswerStatus::redo;
constexpr AnswerStatus overflow = AnswerStatus::overflow;
constexpr AnswerStatus mismatch = AnswerStatus::typeMismatch;

TEST(ParseAnswer, ReadsTwoSingleFields) {
  struct Case {
    std::string answer;
    AnswerStatus status;
    float first, second;
  };
  // An empty field reads as 0, but its comma has to be there: "20," gives 20 and 0, while "" is
  // refused because the second field is never reached.
  const Case cases[] = {
      {"20,10", ok, 20, 10},
      {"  20  ,  10  ", ok, 20, 10},
      {"\t20\t,\n10", ok, 20, 10},
      {"20,", ok, 20, 0},
      {",10", ok, 0, 10},
      {",", ok, 0, 0},
      {"-1.5,2E2", ok, -1.5f, 200},
      {"20 10", redo, 0, 0},  // the blank is skipped inside the number: one field only
      {"", redo, 0, 0},
      {"20,10,5", redo, 0, 0},
      {"abc,10", redo, 0, 0},
      {"20,abc", redo, 0, 0},
      {"20;10", redo, 0, 0},
  };
  for (const auto& c : cases) {
    ParsedAnswer p = parseAnswer(c.answer, {S, S});
    EXPECT_EQ(p.status, c.status) << '"' << c.answer << '"';
    // A refusal must not hand out the fields already read, so "20,abc" may not leave a 20 behind.
    if (c.status != ok) {
      EXPECT_TRUE(p.values.empty()) << c.answer;
      continue;
    }
    ASSERT_EQ(p.values.size(), 2u) << c.answer;
    EXPECT_EQ(p.values[0].single, c.first) << c.answer;
    EXPECT_EQ(p.values[1].single, c.second) << c.answer;
  }
}

TEST(ParseAnswer, ReadsOneSingleField) {
  struct Case {
    std::string answer;
    AnswerStatus status;
    float value;
  };
  // With one field the empty line is accepted as 0. 1E39 fits a double but not a float, 1E400 fits
  // neither, and both must end as overflow. 1E-50 is too small for a float and becomes 0 without a
  // refusal.
  const Case cases[] = {
      {"", ok, 0},
      {"   ", ok, 0},
      {"1 2", ok, 12},
      {"1\t3", ok, 13},
      {"21.8", ok, 21.8f},
      {"-.5", ok, -0.5f},
      {"&H10", ok, 16},
      {"&O17", ok, 15},
      {"&17", ok, 15},
      {"1D2", ok, 100},
      {"2.5!", ok, 2.5f},
      {"2.5#", ok, 2.5f},
      {"3.4E38", ok, 3.4e38f},
      {"1E-50", ok, 0},
      {"1E39", overflow, 0},
      {"-1E39", overflow, 0},
      {"1E400", overflow, 0},
      {"Y", redo, 0},
      {"12abc", redo, 0},
      {"2.5%", mismatch, 0},
      {"%", mismatch, 0},
      {"&", mismatch, 0},
  };
  for (const auto& c : cases) {
    ParsedAnswer p = parseAnswer(c.answer, {S});
    EXPECT_EQ(p.status, c.status) << '"' << c.answer << '"';
    if (c.status == ok) {
      ASSERT_EQ(p.values.size(), 1u);
      EXPECT_EQ(p.values[0].single, c.value) << c.answer;
    }
  }
}

TEST(ParseAnswer, RoundsIntegerFieldsHalfToEven) {
  struct Case {
    std::string answer;
    AnswerStatus status;
    int16_t value;
  };
  // The type mark is judged before the field's range: 70000 suits "&" and then overflows the
  // field, whereas 40000 does not suit "%" and is a mismatch. Hexadecimal digits fill the sixteen
  // bits directly, so &HFFFF is -1 and not an overflow.
  const Case cases[] = {
      {"2.5", ok, 2},
      {"3.5", ok, 4},
      {"-2.5", ok, -2},
      {"0.5", ok, 0},
      {"2.6", ok, 3},
      {"", ok, 0},
      {"32767", ok, 32767},
      {"-32768", ok, -32768},
      {"32767.4", ok, 32767},
      {"12%", ok, 12},
      {"-32768%", ok, -32768},
      {"70000&", overflow, 0},
      {"7&", ok, 7},
      {"7#", ok, 7},
      {"7!", ok, 7},
      {"1 2", ok, 12},
      {"&H10", ok, 16},
      {"&h10", ok, 16},
      {"&O17", ok, 15},
      {"&o17", ok, 15},
      {"&17", ok, 15},
      {"&HFFFF", ok, -1},
      {"&H7FFF", ok, 32767},
      {"&H10%", ok, 16},
      {"40000", overflow, 0},
      {"-32769", overflow, 0},
      {"32767.5", overflow, 0},
      {"1E39", overflow, 0},
      {"&H1FFFFFFFF", overflow, 0},
      {"%", mismatch, 0},
      {"40000%", mismatch, 0},
      {"1.5%", mismatch, 0},
      {"1E2%", mismatch, 0},
      {"3000000000&", mismatch, 0},
      {"&H 10", redo, 0},  // no blanks inside the other bases
      {"5%x", redo, 0},
      {"N", redo, 0},
  };
  for (const auto& c : cases) {
    ParsedAnswer p = parseAnswer(c.answer, {I});
    EXPECT_EQ(p.status, c.status) << '"' << c.answer << '"';
    if (c.status == ok) {
      ASSERT_EQ(p.values.size(), 1u);
      EXPECT_EQ(p.values[0].integer, c.value) << c.answer;
    }
  }
}

TEST(ParseAnswer, ReadsTextFields) {
  struct Case {
    std::string answer;
    AnswerStatus status;
    std::string text;
  };
  // Quotes count only as the first character after the blanks, so those inside "it's" and what
  // follows it stay in the text. After a closing quote nothing but blanks may come before the
  // comma or the end, which is why "a"b is refused.
  const Case cases[] = {
      {" y ", ok, "y"},
      {"", ok, ""},
      {"  hello  world  ", ok, "hello  world"},
      {"tab\t", ok, "tab\t"},  // only spaces are trimmed behind a plain text
      {"\"a,b\"", ok, "a,b"},
      {"  \" Y \"  ", ok, " Y "},
      {"\"open, to the end ", ok, "open, to the end "},
      {"it's \"so\"", ok, "it's \"so\""},
      {"Y,N", redo, ""},
      {"\"a\"b", redo, ""},
      {"\"\"", ok, ""},
  };
  for (const auto& c : cases) {
    ParsedAnswer p = parseAnswer(c.answer, {T});
    EXPECT_EQ(p.status, c.status) << '"' << c.answer << '"';
    if (c.status == ok) {
      ASSERT_EQ(p.values.size(), 1u);
      EXPECT_EQ(p.values[0].text, c.text) << c.answer;
    }
  }
}

TEST(ParseAnswer, MixesKindsInOrder) {
  // The comma inside the quotes does not end the first field, and the 2.5 meant for the integer
  // field is rounded to the even 2.
  ParsedAnswer p = parseAnswer("\"A, B\" , 5 , 2.5", {T, S, I});
  ASSERT_EQ(p.status, ok);
  EXPECT_EQ(p.values[0].text, "A, B");
  EXPECT_EQ(p.values[1].single, 5);
  EXPECT_EQ(p.values[2].integer, 2);
  EXPECT_EQ(parseAnswer("x,y", {T, T}).values[1].text, "y");
  EXPECT_EQ(parseAnswer("x", {T, T}).status, redo);
  // The first field's refusal decides the message.
  EXPECT_EQ(parseAnswer("40000,%", {I, I}).status, overflow);
  // Parsing stops at the first bad field, so swapping the two answers swaps the status.
  EXPECT_EQ(parseAnswer("%,40000", {I, I}).status, mismatch);
}

// isYes trims nothing itself: " Y" fails here and passes below because the text field took the
// blank off.
TEST(IsYes, AcceptsExactlyOneLetter) {
  for (std::string yes : {"Y", "y"}) EXPECT_TRUE(isYes(yes)) << yes;
  for (std::string no : {"yes", "YES", "N", "", " Y", "Y "}) EXPECT_FALSE(isYes(no)) << no;
  // Read through a text field, blanks around and quotes come off first.
  EXPECT_TRUE(isYes(parseAnswer(" Y ", {T}).values[0].text));
  // The view given to isYes points into the temporary answer, which lives until the end of the
  // whole expression.
  EXPECT_TRUE(isYes(parseAnswer("\"y\"", {T}).values[0].text));
}

}  // namespace
}  // namespace dotward
