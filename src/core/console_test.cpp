/*
 * These tests drive the console functions against a simulated terminal, tone and clock, and
 * compare the rows, the cursor and the plain output stream. The first group covers cursor codes,
 * line fitting, zones and scrolling; the second feeds typed keys to prompts; the third lets the
 * fatal report throw and looks at what it left behind. Column 81 in the expectations is the
 * pending state: the row is full, but the cursor has not yet moved to the next one.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace dotward {
namespace {

// The scenario is declared first because the two references below are initialised from it.
// GoogleTest builds a new fixture for each test, so clock, keys and stream start afresh.
struct ConsoleTest : ::testing::Test {
  test::Scenario s;
  Keyer& keyer = *s.keyer;
  sim::SimTerminal& term = s.terminal();
  // The list counts from 0 while cursor rows count from 1, so the text of screen row 1 is
  // rows()[0].
  std::vector<std::string> rows() const { return term.trimmedRows(); }
  void expectCursor(int row, int column) {
    EXPECT_EQ(term.cursorRow, row);
    EXPECT_EQ(term.cursorColumn, column);
  }
};

TEST_F(ConsoleTest, ControlCodesActOnTheCursor) {
  struct Case {
    std::string bytes;
    std::string row1, row2;
    int row, column;
  };
  // Each row gives the bytes, the first two screen rows and the final cursor. Tabs stop at columns
  // 9, 17 and so on: after eight letters the cursor is already in column 9, so the tab goes on to
  // 17 and the x leaves it in 18. Splitting "\x1c" from "b" keeps the b out of the hex escape, and
  // the string with a zero byte needs its length given, or it would end there.
  const Case cases[] = {
      {"abc", "abc", "", 1, 4},
      {"a\nb", "a", "b", 2, 2},
      {"a\rb", "a", "b", 2, 2},
      {"\tx", "        x", "", 1, 10},
      {"abcdefgh\tx", "abcdefgh        x", "", 1, 18},  // at least one blank
      {"abcdefg\tx", "abcdefg x", "", 1, 10},
      {"ab\x0b"
       "X",
       "Xb", "", 1, 2},
      {"ab\ncd\x0c"
       "X",
       "X", "", 1, 2},
      {"a\x1c"
       "b",
       "a b", "", 1, 4},
      {"abc\x1d\x1dX", "aXc", "", 1, 3},
      {"\x1d"
       "a",
       "a", "", 1, 2},  // not left of column 1 on row 1
      {"a\nb\x1d\x1dX", "a" + std::string(78, ' ') + "X", "b", 1, 81},
      {"a\nb\x1e"
       "X",
       "aX", "b", 1, 3},
      {"\x1e"
       "X",
       "X", "", 1, 2},
      {"a\x1f"
       "X",
       "a", " X", 2, 3},
      {std::string(78, '-') + "\x1c\x1c"
                              "X",
       std::string(78, '-'), "X", 2, 2},
      {std::string(80, '-') + "\x1dX", std::string(78, '-') + "X-", "", 1, 80},
      {std::string("\0\x08\x1b\x01\x0e\x14\x1a", 7), std::string("\0\x08\x1b\x01\x0e\x14\x1a", 7),
       "", 1, 8},
      {std::string(81, 'w'), std::string(80, 'w'), "w", 2, 2},
      {std::string(80, 'w'), std::string(80, 'w'), "", 1, 81},
      {std::string(80, 'w') + "\n", std::string(80, 'w'), "", 2, 1},  // one move, no empty row
      {std::string(73, '-') + "\t", std::string(73, '-'), "", 1, 81},
  };
  for (const auto& c : cases) {
    // The screen is shared by all the cases, so each one starts from blank rows and the home
    // position.
    clearScreen(keyer);
    writeText(keyer, c.bytes);
    EXPECT_EQ(rows()[0], c.row1) << c.bytes;
    EXPECT_EQ(rows()[1], c.row2) << c.bytes;
    EXPECT_EQ(term.cursorRow, c.row) << c.bytes;
    EXPECT_EQ(term.cursorColumn, c.column) << c.bytes;
  }
}

TEST_F(ConsoleTest, TheLastRowsStayInPlaceForCursorMoves) {
  // Twenty-three line ends take the cursor from row 1 to row 24, the last one, without scrolling.
  for (int i = 0; i < 23; ++i) endLine(keyer);
  // The full row leaves the cursor pending in column 81. Right and down have nowhere to go from
  // there and must neither scroll nor resolve the pending state.
  writeText(keyer, std::string(80, 'z') + "\x1c\x1f");
  expectCursor(24, 81);
  writeText(keyer, "\x1d");
  // A move to the left treats the pending cursor as standing in column 80, so it lands in 79.
  expectCursor(24, 79);
  EXPECT_EQ(rows()[23], std::string(80, 'z'));
}

TEST_F(ConsoleTest, TheBellWaitsForTheToneAndDoesNotMoveTheCursor) {
  s.sim->tone.play(1491, 2000);
  writeText(keyer,
            "ab\x07"
            "c");
  ASSERT_EQ(term.bells.size(), 1u);
  // The time noted for the bell must be the moment the tone ends, which shows that the write
  // waited for it.
  EXPECT_EQ(term.bells[0], s.sim->tone.busyUntil());
  EXPECT_EQ(rows()[0], "abc");
  expectCursor(1, 4);
  // The bell leaves no byte in the stream, and the c after it still lands in column 3.
  EXPECT_EQ(term.stream, "abc");
}

TEST_F(ConsoleTest, ALineEndOnTheLastRowScrolls) {
  // The line end of the 24th item is the one that scrolls, so "row 1" is lost and the last row is
  // empty.
  for (int i = 1; i <= 24; ++i) printItem(keyer, "row " + std::to_string(i), Separator::endLine);
  EXPECT_EQ(rows()[0], "row 2");
  EXPECT_EQ(rows()[22], "row 24");
  EXPECT_EQ(rows()[23], "");
  expectCursor(24, 1);
  // Eighty characters fill row 24 and the 81st wraps, which scrolls once more: the full row moves
  // up to 23 and one x stands on 24.
  writeText(keyer, std::string(81, 'x'));  // the wrap scrolls as well
  EXPECT_EQ(rows()[0], "row 3");
  EXPECT_EQ(rows()[22], std::string(80, 'x'));
  EXPECT_EQ(rows()[23], "x");
}

TEST_F(ConsoleTest, TheStreamHoldsOneNewlinePerNewRowAndIsShownPerOperation) {
  const int before = term.presents;
  // After "two" the row has room for 77 dots, so the 78th wraps and the stream gets a newline
  // there. The home and right codes at the end move the cursor without adding to the stream.
  writeText(keyer, "one\ntwo" + std::string(78, '.') + "\x0b\x1c");
  // One operation means one present, however many rows and codes it writes.
  EXPECT_EQ(term.presents, before + 1);
  EXPECT_EQ(term.stream, "one\ntwo" + std::string(77, '.') + "\n.");
  clearScreen(keyer);  // ends the open line: what follows starts a line of its own
  // " 13 " takes four columns and ten blanks lead to column 15. The empty item then closes the
  // line, so the second clearing finds nothing open.
  printItem(keyer, 13.0f, Separator::nextZone);
  printItem(keyer, "", Separator::endLine);
  clearScreen(keyer);  // nothing more at the start of a line
  EXPECT_EQ(term.stream,
            "one\ntwo" + std::string(77, '.') + "\n.\n 13 " + std::string(10, ' ') + "\n");
}

TEST_F(ConsoleTest, TextsThatDoNotFitStartOnTheNextRow) {
  // The label takes 20 columns and leaves 60, so 61 characters are one too many and move down
  // whole.
  printItem(keyer, "Identifier string = ", Separator::sameLine);
  printItem(keyer, std::string(61, 'I'), Separator::endLine);
  EXPECT_EQ(rows()[0], "Identifier string =");
  EXPECT_EQ(rows()[1], std::string(61, 'I'));
  expectCursor(3, 1);

  clearScreen(keyer);
  printItem(keyer, "Identifier string = ", Separator::sameLine);
  // Sixty characters fit exactly and leave the cursor pending. The line end then moves once, to
  // row 2, with no empty row between.
  printItem(keyer, std::string(60, 'I'), Separator::endLine);
  EXPECT_EQ(rows()[0], "Identifier string = " + std::string(60, 'I'));
  EXPECT_EQ(rows()[1], "");
  expectCursor(2, 1);

  clearScreen(keyer);  // longer than a row: starts in column 1 and wraps
  printItem(keyer, "abc", Separator::sameLine);
  printItem(keyer, std::string(100, 'L'), Separator::sameLine);
  EXPECT_EQ(rows()[0], "abc");
  EXPECT_EQ(rows()[1], std::string(80, 'L'));
  EXPECT_EQ(rows()[2], std::string(20, 'L'));

  clearScreen(keyer);  // in column 1 nothing moves first
  printItem(keyer, std::string(100, 'L'), Separator::sameLine);
  EXPECT_EQ(rows()[0], std::string(80, 'L'));
}

TEST_F(ConsoleTest, NumbersCarryTheirBlanksIntoTheLineFit) {
  struct Case {
    int column;  // where the number is printed
    float value;
    int row1Length, row, columnAfter;
  };
  // row1Length is the length without trailing blanks. From column 77, " 13 " fills the row to
  // column 80, but its last blank is trimmed, hence 79. From column 80, " 5 " needs three places
  // where one is left, so row 1 keeps its 79 dashes.
  const Case cases[] = {
      {78, 13, 77, 2, 5},   // " 13 " needs 4 columns, 3 are left
      {77, 13, 79, 1, 81},  // rows are compared without their trailing blanks
      {77, -13, 79, 1, 81}, {80, 5, 79, 2, 4}, {1, 800, 4, 1, 6},
  };
  for (const auto& c : cases) {
    clearScreen(keyer);
    printItem(keyer, std::string(c.column - 1, '-'), Separator::sameLine);
    printItem(keyer, c.value, Separator::sameLine);
    EXPECT_EQ(static_cast<int>(rows()[0].size()), c.row1Length) << c.column;
    EXPECT_EQ(term.cursorRow, c.row) << c.column;
    EXPECT_EQ(term.cursorColumn, c.columnAfter) << c.column;
  }
  clearScreen(keyer);
  printItem(keyer, "Code speeds: FAST", Separator::sameLine);
  printItem(keyer, 13.0f, Separator::sameLine);
  printItem(keyer, "SLOW", Separator::sameLine);
  printItem(keyer, int16_t{-5}, Separator::sameLine);
  printItem(keyer, "WPM", Separator::endLine);
  // A number that is not negative has a blank where the minus would stand, so 13 is set apart from
  // FAST while -5 touches SLOW.
  EXPECT_EQ(rows()[0], "Code speeds: FAST 13 SLOW-5 WPM");
}

TEST_F(ConsoleTest, NextZoneGoesToTheNextZoneStartOrEndsTheLine) {
  struct Case {
    int column, row, columnAfter;
  };
  // Zones start at columns 1, 15, 29, 43 and 57. A cursor already on a zone start goes on to the
  // next one, and from 57 on the line ends. Column 81 checks that the pending state gives a single
  // line end.
  const Case cases[] = {{1, 1, 15},  {2, 1, 15},  {14, 1, 15}, {15, 1, 29}, {29, 1, 43},
                        {43, 1, 57}, {44, 1, 57}, {52, 1, 57}, {56, 1, 57}, {57, 2, 1},
                        {70, 2, 1},  {80, 2, 1},  {81, 2, 1}};
  for (const auto& c : cases) {
    clearScreen(keyer);
    writeText(keyer, std::string(c.column - 1, '-'));
    printItem(keyer, "", Separator::nextZone);
    EXPECT_EQ(term.cursorRow, c.row) << c.column;
    EXPECT_EQ(term.cursorColumn, c.columnAfter) << c.column;
    EXPECT_EQ(rows()[1], "") << c.column;
  }
  clearScreen(keyer);
  // The cursor stands in column 52 after 51 dashes, five short of 57. Trimming hides those blanks
  // on the screen, so the stream is checked to prove that they were written.
  printItem(keyer, std::string(51, '-'), Separator::nextZone);
  EXPECT_EQ(term.trimmedRows()[0].size(), 51u);
  expectCursor(1, 57);
  EXPECT_EQ(term.stream.substr(term.stream.size() - 5), "     ");
}

TEST_F(ConsoleTest, AnEmptyEndLineEndsTheLineOrGivesAnEmptyOne) {
  writeText(keyer, std::string(80, 'x'));
  printItem(keyer, "", Separator::endLine);  // from the pending state: no empty row
  expectCursor(2, 1);
  printItem(keyer, "", Separator::endLine);  // in column 1: an empty row
  expectCursor(3, 1);
  printItem(keyer, "y", Separator::endLine);
  EXPECT_EQ(rows()[0], std::string(80, 'x'));
  EXPECT_EQ(rows()[1], "");
  EXPECT_EQ(rows()[2], "y");
  // The first newline closes the full row, the second stands for the empty one and the last
  // follows the y.
  EXPECT_EQ(term.stream, std::string(80, 'x') + "\n\ny\n");
}

TEST_F(ConsoleTest, ClearScreenBlanksEveryRowAndHomesTheCursor) {
  writeText(keyer, "abc\ndef");
  clearScreen(keyer);
  for (const auto& r : rows()) EXPECT_EQ(r, "");
  expectCursor(1, 1);
}

// Prompts.

TEST_F(ConsoleTest, APromptShowsTheQuestionMarkAndEndsTheLine) {
  struct Case {
    bool questionMark, stayOnLine;
    std::string row1;
    int row, column;
  };
  // The question mark brings a blank with it; without it the answer touches the prompt. When the
  // cursor stays on the line it stands just behind the answer: nine characters in "Speed? 12" give
  // column 10.
  const Case cases[] = {
      {true, false, "Speed? 12", 2, 1},
      {false, false, "Speed12", 2, 1},
      {true, true, "Speed? 12", 1, 10},
      {false, true, "Speed12", 1, 8},
  };
  for (const auto& c : cases) {
    clearScreen(keyer);
    // The keys are queued before the call, since promptInput does not return until it has a whole
    // accepted answer.
    term.type("12\r");
    auto values =
        promptInput(keyer, "Speed", {FieldKind::singleField}, c.questionMark, c.stayOnLine);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].single, 12);
    EXPECT_EQ(rows()[0], c.row1);
    EXPECT_EQ(term.cursorRow, c.row);
    EXPECT_EQ(term.cursorColumn, c.column);
  }
}

TEST_F(ConsoleTest, ARefusedAnswerIsAskedAgain) {
  struct Case {
    FieldKind kind;
    bool stayOnLine;
    std::string first;
    std::vector<std::string> shown;
  };
  // The empty row after the answer appears only when Enter has ended the line, because the refusal
  // then adds a second line end. A plain redo has no message of its own above "Redo from start".
  const Case cases[] = {
      {FieldKind::singleField, false, "abc", {"Speed? abc", "", "Redo from start", "Speed? 7"}},
      {FieldKind::singleField, true, "abc", {"Speed? abc", "Redo from start", "Speed? 7"}},
      {FieldKind::integerField,
       false,
       "40000",
       {"Speed? 40000", "", "Overflow", "Redo from start", "Speed? 7"}},
      {FieldKind::integerField,
       true,
       "40000",
       {"Speed? 40000", "Overflow", "Redo from start", "Speed? 7"}},
      {FieldKind::singleField,
       false,
       "1E39",
       {"Speed? 1E39", "", "Overflow", "Redo from start", "Speed? 7"}},
      {FieldKind::integerField,
       false,
       "%",
       {"Speed? %", "", "Type mismatch", "Redo from start", "Speed? 7"}},
      {FieldKind::integerField,
       true,
       "1.5%",
       {"Speed? 1.5%", "Type mismatch", "Redo from start", "Speed? 7"}},
  };
  for (const auto& c : cases) {
    clearScreen(keyer);
    // Clearing the screen can itself add a newline when the previous case left its line open, so
    // the stream is emptied after it.
    term.stream.clear();
    term.type(c.first + "\r7\r");
    auto values = promptInput(keyer, "Speed", {c.kind}, true, c.stayOnLine);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(c.kind == FieldKind::singleField ? values[0].single : values[0].integer, 7);
    auto shown = rows();
    // Rows below the expected ones are cut off, and the comparison covers the dialogue alone.
    shown.resize(c.shown.size());
    EXPECT_EQ(shown, c.shown) << c.first;
    std::string stream;
    for (const auto& r : c.shown) stream += r + "\n";
    // The accepted answer leaves its line open in this case, so the last newline is not yet in the
    // stream.
    if (c.stayOnLine) stream.pop_back();
    EXPECT_EQ(term.stream, stream) << c.first;
  }
}

TEST_F(ConsoleTest, APromptKeepsAskingAndAssignsAllFieldsTogether) {
  // "20 10" is read as the single number 2010 and lacks its second field, the bare Enter lacks the
  // comma, and "20," is accepted with 0 for the second value. The 20 from the refused line plays
  // no part in the result.
  term.type("20 10\r\r20,\r");
  auto values = promptInput(keyer, "FAST, SLOW", {FieldKind::singleField, FieldKind::singleField},
                            true, false);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].single, 20);
  EXPECT_EQ(values[1].single, 0);
  auto shown = rows();
  EXPECT_EQ(shown[0], "FAST, SLOW? 20 10");
  EXPECT_EQ(shown[2], "Redo from start");
  EXPECT_EQ(shown[3], "FAST, SLOW?");
  EXPECT_EQ(shown[5], "Redo from start");
  EXPECT_EQ(shown[6], "FAST, SLOW? 20,");
  expectCursor(8, 1);
}

TEST_F(ConsoleTest, TypeAheadBecomesTheAnswer) {
  term.type("y\r");
  printItem(keyer, "Are you sure", Separator::sameLine);
  // With an empty prompt the question mark follows straight on the item printed before.
  auto values = promptInput(keyer, "", {FieldKind::textField}, true, false);
  EXPECT_TRUE(isYes(values[0].text));
  EXPECT_EQ(rows()[0], "Are you sure? y");
}

TEST_F(ConsoleTest, PollKeyNeverWaits) {
  EXPECT_EQ(pollKey(keyer), "");
  term.typeKey(std::string("\0;", 2));
  term.typeKey("\x1b");
  // This key arrives only at time 5. The clock is still at 0 when the polls are made, so the third
  // one must come back empty and must not move the clock.
  term.typeKey("a", 5);
  EXPECT_EQ(pollKey(keyer), std::string("\0;", 2));
  EXPECT_EQ(pollKey(keyer), "\x1b");
  EXPECT_EQ(pollKey(keyer), "");
  EXPECT_EQ(s.world().now, 0);
  EXPECT_EQ(term.stream, "");
}

// The fatal report.

const RuntimeError missingFile{"File not found", "SETTINGS", 0x1A2B, 0x0042, ""};

TEST_F(ConsoleTest, TheFatalReportShowsTheLocationAndWaitsForAKey) {
  printItem(keyer, "DOTWARD beacon keyer", Separator::endLine);
  printItem(keyer, "calibrating loop timing", Separator::endLine);
  term.type("early");
  // This key arrives at time 30, after the type-ahead has been dropped, and is the one that ends
  // the wait.
  term.typeKey("k", 30);
  s.sim->tone.play(1491, 60000);
  // The start value differs from the expected status, so a report that returned without throwing
  // would fail the check.
  int status = -1;
  try {
    reportFatalError(keyer, missingFile);
  } catch (const ProcessExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, fatalErrorStatus);
  auto shown = rows();
  EXPECT_EQ(shown[0], "DOTWARD beacon keyer");
  EXPECT_EQ(shown[1], "calibrating loop timing");
  // The cursor was already in column 1, so the report's opening line end leaves this row empty.
  // The one before the "Hit any key" text does the same two rows down.
  EXPECT_EQ(shown[2], "");
  EXPECT_EQ(shown[3], "File not found in module SETTINGS at address 1A2B:0042");
  EXPECT_EQ(shown[4], "");
  EXPECT_EQ(shown[5], "Hit any key to return to system");
  EXPECT_EQ(shown[6], "");
  expectCursor(7, 1);
  EXPECT_TRUE(term.keys.empty());
  EXPECT_EQ(s.world().now, 30);  // "early" was dropped; the report waited for "k"
  ASSERT_EQ(s.sim->tone.stops.size(), 1u);
  // The tone was due to last far beyond 30, so a stop at 30 shows that it was cut off by the key
  // and not before the wait.
  EXPECT_EQ(s.sim->tone.stops[0], 30);
}

TEST_F(ConsoleTest, TheFatalReportEndsTheLineFirstWhereverTheCursorIs) {
  writeText(keyer, "half a line");
  term.endOfInputAtEnd = true;  // the end of input counts as the key
  EXPECT_THROW(reportFatalError(keyer, missingFile), ProcessExit);
  EXPECT_EQ(rows()[0], "half a line");
  // Here the opening line end merely closes the half line, so the report follows directly without
  // an empty row.
  EXPECT_EQ(rows()[1], "File not found in module SETTINGS at address 1A2B:0042");
  EXPECT_EQ(rows()[3], "Hit any key to return to system");
}

TEST_F(ConsoleTest, TheFatalReportOnARedirectedConsoleDoesNotWait) {
  term.isRedirected = true;
  printItem(keyer, "calibrating loop timing", Separator::endLine);
  term.typeKey("k", 30);
  EXPECT_THROW(reportFatalError(keyer, missingFile), ProcessExit);
  EXPECT_EQ(term.stream,
            "calibrating loop timing\n\nFile not found in module SETTINGS at address 1A2B:0042\n");
  // The key is still queued and the clock has not moved, so nothing was read or waited for, yet
  // the tone is stopped all the same.
  EXPECT_EQ(term.keys.size(), 1u);
  EXPECT_EQ(s.world().now, 0);
  EXPECT_EQ(s.sim->tone.stops.size(), 1u);
}

// The operator's log gets the report as one line, the module without the screen's padding,
// and the operating system's cause apart from it.
TEST_F(ConsoleTest, TheFatalReportHandsItsLineAndCauseToTheLog) {
  term.isRedirected = true;
  // The module name is padded to eight characters. The screen text keeps the two blanks, which
  // with the separating one makes three before "at", while the log line drops them.
  const RuntimeError error{"Division by zero", "KEYING  ", 0xCAF5, 0x0017, "port 2FCH: x"};
  ProcessExit end;
  try {
    reportFatalError(keyer, error);
  } catch (const ProcessExit& e) {
    // The exception is copied out so that its fields can be checked after the handler has ended.
    end = e;
  }
  EXPECT_EQ(end.status, fatalErrorStatus);
  EXPECT_EQ(end.report, "Division by zero in module KEYING at address CAF5:0017");
  EXPECT_EQ(end.cause, "port 2FCH: x");
  // The cause must not show up on the console, and comparing the whole stream proves that.
  EXPECT_EQ(term.stream, "\nDivision by zero in module KEYING   at address CAF5:0017\n");
}

TEST_F(ConsoleTest, ARaisedErrorNamesItsFolderAndPlace) {
  // The address is checked by its form alone, four hexadecimal digits on either side of the colon.
  // The five blanks in the pattern are four of padding and one separator.
  RuntimeError e = makeError("Overflow");
  EXPECT_EQ(e.module, "CORE    ");
  EXPECT_TRUE(std::regex_match(
      locationText(e), std::regex(" in module CORE     at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << locationText(e);
}

}  // namespace
}  // namespace dotward
