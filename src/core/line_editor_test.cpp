/*
 * Tests line editing at two levels. First, scripts of keys go straight through applyKey, and the
 * resulting text, cursor, bells and outcome are compared, with no screen involved. Then the
 * EditorOnScreen fixture queues keys on a simulated terminal and runs readAnswerLine or
 * promptInput, checking the cells, the cursor and the output stream. Keys have to be queued before
 * the reading call, since that call returns or throws only when it meets Enter, Ctrl+C or the end
 * of input.
 */
#include "core/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "support/scenario.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

// An extended key is a zero character followed by the scan code. The fill constructor is needed
// because a "\0" literal would convert to an empty string. Codes above 127, such as 133, survive
// the cast because actionOf reads them back as uint8_t.
std::string scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

// These are std::string objects so that std::vector{Left, Ins} deduces a vector of strings; a bare
// literal beside them would break the deduction, hence the std::string("X") wrappers in the
// scripts.
const std::string Left = scan(75), Right = scan(77), Home = scan(71), End = scan(79),
                  WordLeft = scan(115), WordRight = scan(116), ClearToEnd = scan(117),
                  CtrlHome = scan(119), Del = scan(83), Ins = scan(82), Up = scan(72),
                  Down = scan(80), PgUp = scan(73), PgDn = scan(81), F1 = scan(59), F10 = scan(68),
                  F11 = scan(133), F12 = scan(134), AltQ = scan(16), AltA = scan(30),
                  AltM = scan(50), BS = "\b", Tab = "\t", Esc = "\x1b";

// Splits plain text into one key per character.
std::vector<std::string> keys(const std::string& text) {
  std::vector<std::string> out;
  // A "\r" in the text becomes the Enter key, but two-character extended keys cannot be written
  // this way and are appended separately.
  for (char c : text) out.push_back(std::string(1, c));
  return out;
}

// The result of a whole script: bells add up over the keys, while last keeps the outcome of the
// final key alone.
struct Edited {
  AnswerLine line;
  int bells = 0;
  KeyOutcome last = KeyOutcome::editing;
};

// Starts from an empty line with insert mode off. It does not stop at an accepted or interrupted
// outcome, so a key placed after Enter would still edit the line.
Edited apply(const std::vector<std::string>& script) {
  Edited run;
  for (const auto& key : script) {
    KeyEffect e = applyKey(run.line, key);
    // The flag counts as 0 or 1.
    run.bells += e.bell;
    run.last = e.outcome;
  }
  return run;
}

// Joins two scripts. The left one is taken by value and extended, so the caller's vectors stay
// unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LineEditor, EditsByTheKeyTable) {
  struct Case {
    std::vector<std::string> script;
    std::string answer;
    std::size_t cursor;
    int bells;
  };
  // In the insert rows Ins follows the moves, because a move would switch the mode off again. In
  // "one, (two)" the cursor goes from 10 to 6, then to 0, and the third WordLeft has nowhere to
  // go. Tab from the start of "abcdefghij" overwrites positions 0 to 7 and leaves "ij".
  const Case cases[] = {
      {keys("abc"), "abc", 3, 0},
      {keys("abc") + std::vector{Left, Left, std::string("X")}, "aXc", 2, 0},  // overwrites
      {keys("abc") + std::vector{Left, Left, Ins, std::string("X")}, "aXbc", 2, 0},
      {keys("abc") + std::vector{std::string("\x12"), Home, std::string("X")}, "Xbc", 1, 0},
      // Left, Home and the other moves switch insert mode off; Backspace, Delete and Tab not.
      {keys("abc") + std::vector{Home, Ins, std::string("X"), Left, std::string("Y")}, "Yabc", 1,
       0},
      {keys("abc") + std::vector{Home, Ins, std::string("X"), BS, std::string("Y")}, "Yabc", 1, 0},
      {keys("abcd") + std::vector{Home, Ins, Del, std::string("Y")}, "Ybcd", 1, 0},
      {keys("ab") + std::vector{Home, Ins, Tab, std::string("Y")}, "        Yab", 9, 0},
      {keys("abc") + std::vector{Home, Ins, std::string("X"), std::string("\n"), std::string("Y")},
       "XYbc", 2, 0},  // Ctrl+J is ignored but ends insert mode
      {keys("abc") + std::vector{Home, Ins, std::string("X"), F1, std::string("Y")}, "XYabc", 2, 0},
      {keys("abc") + std::vector{Home, Ins, Ins, std::string("X")}, "Xbc", 1, 0},
      // Backspace and Delete.
      {keys("abc") + std::vector{BS}, "ab", 2, 0},
      {keys("abc") + std::vector{Home, BS}, "bc", 0, 0},  // at 0: the character under it
      {std::vector{BS}, "", 0, 0},
      {keys("abc") + std::vector{Left, BS}, "ac", 1, 0},
      {keys("abc") + std::vector{Home, Del}, "bc", 0, 0},
      {keys("abc") + std::vector{Del}, "abc", 3, 0},
      // Cursor moves; Right at the end adds a blank.
      {keys("ab") + std::vector{Right, std::string("c")}, "ab c", 4, 0},
      {keys("ab") + std::vector{Home, Right, std::string("X")}, "aX", 2, 0},
      {std::vector{Left, std::string("a")}, "a", 1, 0},
      {keys("abc") + std::vector{Home, End, std::string("d")}, "abcd", 4, 0},
      {keys("abc") + std::vector{std::string("\x0b"), std::string("X"), std::string("\x0e"),
                                 std::string("d")},
       "Xbcd", 4, 0},  // Ctrl+K and Ctrl+N
      // Word moves: words are runs of letters and digits.
      {keys("one two3 four") + std::vector{WordLeft, std::string("X")}, "one two3 Xour", 10, 0},
      {keys("one two3 four") + std::vector{WordLeft, WordLeft, std::string("X")}, "one Xwo3 four",
       5, 0},
      {keys("one, (two)") + std::vector{WordLeft, WordLeft, WordLeft, std::string("X")},
       "Xne, (two)", 1, 0},
      {keys("one, (two)") + std::vector{Home, WordRight, std::string("X")}, "one, (Xwo)", 7, 0},
      {keys("one two") +
           std::vector{Home, std::string("\x06"), std::string("\x06"), std::string("X")},
       "one twoX", 8, 0},  // Ctrl+F past the last word goes to the end
      {keys("one two") + std::vector{std::string("\x02"), std::string("X")}, "one Xwo", 5, 0},
      // Clearing.
      {keys("abcdef") + std::vector{Left, Left, Left, ClearToEnd}, "abc", 3, 0},
      {keys("abcdef") + std::vector{Home, Right, std::string("\x05")}, "a", 1, 0},
      {keys("abc") + std::vector{Esc, std::string("d")}, "d", 1, 0},
      {keys("abc") + std::vector{std::string("\x15")}, "", 0, 0},  // Ctrl+U
      // Tab: blanks to the next multiple of 8, typed over what is there.
      {keys("ab") + std::vector{Tab, std::string("c")}, "ab      c", 9, 0},
      {std::vector{Tab}, "        ", 8, 0},
      {keys("abcdefgh") + std::vector{Tab}, "abcdefgh        ", 16, 0},
      {keys("abcdefghij") + std::vector{Home, Tab}, "        ij", 8, 0},
      {keys("abc") + std::vector{std::string("\x09")}, "abc     ", 8, 0},
      // Bell keys change nothing; ignored keys do nothing at all.
      {keys("ab") + std::vector{Up, Down, PgUp, PgDn, CtrlHome, AltQ, AltA, AltM}, "ab", 2, 8},
      {keys("ab") + std::vector{std::string("\x07"), std::string("\x0c")}, "ab", 2, 2},
      {keys("ab") + std::vector{F1, F10, F11, F12, std::string("\n"), std::string("\x14")}, "ab", 2,
       0},
      // Control characters taken into the line.
      {std::vector<std::string>{"\x01", "\x04", "\x0f", "\x10", "\x11", "\x13", "\x16", "\x17",
                                "\x18", "\x19", "\x1a"},
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 11, 0},
      {keys("\x7f\x80\xff"), "\x7f\x80\xff", 3, 0},
  };
  for (const auto& c : cases) {
    // Each row begins with a fresh line, so no cursor or insert mode carries over from the row
    // before.
    Edited run = apply(c.script);
    EXPECT_EQ(run.line.text, c.answer) << "answer " << c.answer;
    EXPECT_EQ(run.line.cursor, c.cursor) << "answer " << c.answer;
    EXPECT_EQ(run.bells, c.bells) << "answer " << c.answer;
  }
}

TEST(LineEditor, EnterAcceptsAndCtrlCInterruptsWhereverTheCursorIs) {
  EXPECT_EQ(apply(keys("abc") + std::vector{Home, std::string("\r")}).last, KeyOutcome::accepted);
  EXPECT_EQ(apply(keys("abc") + std::vector{Home, std::string("\x03")}).last,
            KeyOutcome::interrupted);
  // Enter changes no text but still clears insert mode, which applyKey does before it runs the
  // edit.
  Edited insertOff = apply(keys("a") + std::vector{Ins, std::string("\r")});
  EXPECT_FALSE(insertOff.line.insert);
}

TEST(LineEditor, RefusesTheTwoHundredFiftySixthCharacterWithTheBell) {
  // 256 keys are applied; the last finds 255 characters and is refused.
  Edited full = apply(keys(std::string(255, 'a') + "b"));
  EXPECT_EQ(full.line.text, std::string(255, 'a'));
  EXPECT_EQ(full.bells, 1);
  // Overwriting inside a full line is fine; inserting, a blank from Right or Tab are not.
  Edited over = apply(keys(std::string(255, 'a')) + std::vector{Home, std::string("b")});
  // Overwriting leaves the length at 255, so the limit is not consulted.
  EXPECT_EQ(over.line.text, "b" + std::string(254, 'a'));
  EXPECT_EQ(over.bells, 0);
  Edited insert = apply(keys(std::string(255, 'a')) + std::vector{Home, Ins, std::string("b")});
  EXPECT_EQ(insert.line.text, std::string(255, 'a'));
  EXPECT_EQ(insert.bells, 1);
  // Right at the end types a blank, which would be the 256th character.
  EXPECT_EQ(apply(keys(std::string(255, 'a')) + std::vector{Right}).bells, 1);
  // Tab aims for column 256, six blanks on. Five fit, the sixth is refused, and those already
  // typed stay; the refusal counts as one bell for the whole key.
  Edited tab = apply(keys(std::string(250, 'a')) + std::vector{Tab});
  EXPECT_EQ(tab.line.text, std::string(250, 'a') + "     ");
  EXPECT_EQ(tab.bells, 1);
}

// The editor on the simulated terminal.
struct EditorOnScreen : ::testing::Test {
  // Declared first because members are initialised in this order, and keyer and term refer into
  // it.
  test::Scenario s;
  Keyer& keyer = *s.keyer;
  sim::SimTerminal& term = s.terminal();
  void typeKeys(const std::vector<std::string>& script) {
    for (const auto& k : script) term.typeKey(k);
  }
};

// The prompt takes 6 cells, so the answer starts in column 7. Clearing to the end shortens it from
// 6 characters to 1, and the five freed cells must be blanked. With "ax" the cursor stands at 6 +
// 2 + 1 = 9.
TEST_F(EditorOnScreen, RedrawsTheAnswerInPlaceAndBlanksFreedCells) {
  writeText(keyer, "Name? ");
  typeKeys(keys("abcdef") + std::vector{Home, Right, ClearToEnd} + keys("x\r"));
  EXPECT_EQ(readAnswerLine(keyer), "ax");
  EXPECT_EQ(term.trimmedRows()[0], "Name? ax");
  EXPECT_EQ(term.cursorRow, 1);
  EXPECT_EQ(term.cursorColumn, 9);
  // Redrawing writes cells directly and bypasses the stream, to which the answer is added once, on
  // finishing.
  EXPECT_EQ(term.stream, "Name? ax");  // the final answer only, not the editing
}

// 6 + 100 cells fill row 1 and 26 cells of row 2. Esc empties the answer, so the blanking has to
// follow the old text across the wrap.
TEST_F(EditorOnScreen, WrapsALongAnswerAndRedrawsBothRows) {
  writeText(keyer, "Name? ");
  typeKeys(keys(std::string(100, 'a')));
  typeKeys(std::vector{Esc} + keys("z\r"));
  EXPECT_EQ(readAnswerLine(keyer), "z");
  auto rows = term.trimmedRows();
  EXPECT_EQ(rows[0], "Name? z");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(term.stream, "Name? z");
}

// 6 + 74 characters fill the row exactly. While editing, the cursor already stands at the start of
// row 2; finishing moves it back to row 1, column 81, so that text written next decides about the
// wrap.
TEST_F(EditorOnScreen, AnAnswerEndingInColumnEightyLeavesThePendingState) {
  writeText(keyer, "Name? ");
  typeKeys(keys(std::string(73, 'a') + "b\r"));
  EXPECT_EQ(readAnswerLine(keyer), std::string(73, 'a') + "b");
  EXPECT_EQ(term.cursorRow, 1);
  EXPECT_EQ(term.cursorColumn, 81);
  EXPECT_EQ(term.stream, "Name? " + std::string(73, 'a') + "b");
  EXPECT_EQ(term.trimmedRows()[1], "");
}

TEST_F(EditorOnScreen, AnAnswerBehindAFullPromptRowStartsOnTheNextRow) {
  // With "? " added the prompt is exactly 80 characters, which leaves the cursor pending in column
  // 81.
  const std::string prompt(78, 'p');
  // Holds two answers: an empty one for the first prompt and 5 for the second.
  term.type("\r5\r");
  auto empty = promptInput(keyer, prompt, {FieldKind::singleField}, true, false);
  EXPECT_EQ(empty[0].single, 0);
  EXPECT_EQ(term.cursorRow, 2);  // the line end from the pending state gives no empty row
  EXPECT_EQ(term.cursorColumn, 1);
  auto five = promptInput(keyer, prompt, {FieldKind::singleField}, true, true);
  EXPECT_EQ(five[0].single, 5);
  auto rows = term.trimmedRows();
  EXPECT_EQ(rows[0], prompt + "?");
  EXPECT_EQ(rows[1], prompt + "?");
  EXPECT_EQ(rows[2], "5");
  EXPECT_EQ(term.cursorRow, 3);
  EXPECT_EQ(term.cursorColumn, 2);
  // The second line break is added by the editor, because the first character of the answer falls
  // on a wrap; the empty answer adds none of its own.
  EXPECT_EQ(term.stream, prompt + "? \n" + prompt + "? \n5");
}

TEST_F(EditorOnScreen, ScrollsWhenTheAnswerRunsPastTheLastRow) {
  // Fills 23 rows so that the prompt lands on row 24, the last one.
  for (int i = 1; i <= 23; ++i) printItem(keyer, "row " + std::to_string(i), Separator::endLine);
  writeText(keyer, "Name? ");
  typeKeys(keys(std::string(90, 'a')));
  typeKeys(std::vector{Home, ClearToEnd} + keys("b\r"));
  EXPECT_EQ(readAnswerLine(keyer), "b");
  auto rows = term.trimmedRows();
  // The answer reaches row 25 once, since 96 cells need two rows, so the screen scrolls by one and
  // the prompt moves to row 23. Shortening the answer does not scroll it back.
  EXPECT_EQ(rows[0], "row 2");
  EXPECT_EQ(rows[22], "Name? b");
  EXPECT_EQ(rows[23], "");
  EXPECT_EQ(term.cursorRow, 23);
  EXPECT_EQ(term.cursorColumn, 8);
}

TEST_F(EditorOnScreen, RefusedKeysRingAfterTheToneThatIsPlaying) {
  s.sim->tone.play(1491, 1000);
  // Taken before reading, so it is the end of this tone and not of a later one.
  const double toneEnd = s.sim->tone.busyUntil();
  writeText(keyer, "? ");
  typeKeys(std::vector{Up, std::string("\r")});
  readAnswerLine(keyer);
  ASSERT_EQ(term.bells.size(), 1u);
  // The editor waits for the tone to go idle before ringing, so the bell's time equals the end of
  // the tone.
  EXPECT_EQ(term.bells[0], toneEnd);
}

// The refused character rings, and the Enter after it still accepts the 255 characters that fit.
TEST_F(EditorOnScreen, TypingTwoHundredFiftySixCharactersRingsOnce) {
  typeKeys(keys(std::string(256, 'q') + "\r"));
  EXPECT_EQ(readAnswerLine(keyer), std::string(255, 'q'));
  EXPECT_EQ(term.bells.size(), 1u);
}

TEST_F(EditorOnScreen, TheEndOfInputIsAnError) {
  term.endOfInputAtEnd = true;
  writeText(keyer, "? ");
  term.type("ab");
  EXPECT_EQ(test::errorOf([&] { readAnswerLine(keyer); }), "Input past end of file");
  // The typed text is finished on the screen before the error is raised, so it is not lost from
  // the stream, and the cursor stands at 2 + 2 + 1 = 5.
  EXPECT_EQ(term.stream, "? ab");
  EXPECT_EQ(term.cursorColumn, 5);
}

TEST_F(EditorOnScreen, CtrlCWritesBreakAtTheEndOfTheAnswerAndWaitsForAKey) {
  writeText(keyer, "Name? ");
  // Home moves the cursor to the start of the answer, yet "*Break*" must follow its end. The "zz"
  // is type-ahead that the interrupt discards.
  typeKeys(keys("abc") + std::vector{Home, std::string("\x03")} + keys("zz"));
  term.typeKey("k", 50);  // typed after the pause, so it is the key awaited
  // Starts at a value other than the expected 0, so a missing exception fails the check.
  int status = -1;
  try {
    readAnswerLine(keyer);
  } catch (const ProcessExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 0);
  auto rows = term.trimmedRows();
  EXPECT_EQ(rows[0], "Name? abc*Break*");
  EXPECT_EQ(rows[1], "Hit any key to return to system");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(term.cursorRow, 3);
  EXPECT_TRUE(term.keys.empty());  // the type-ahead was dropped and "k" taken
  EXPECT_EQ(s.sim->tone.stops.size(), 1u);
  EXPECT_EQ(term.stream, "Name? abc*Break*\nHit any key to return to system\n");
}

// With a redirected console there is no closing message and no pause: "k" is still queued and the
// simulated clock has not moved from 0.
TEST_F(EditorOnScreen, CtrlCOnARedirectedConsoleEndsWithoutWaiting) {
  term.isRedirected = true;
  writeText(keyer, "Name? ");
  typeKeys(keys("ab") + std::vector{std::string("\x03")});
  term.typeKey("k", 50);
  EXPECT_THROW(readAnswerLine(keyer), ProcessExit);
  EXPECT_EQ(term.stream, "Name? ab*Break*");
  EXPECT_EQ(term.keys.size(), 1u);
  EXPECT_EQ(s.world().now, 0);
}

}  // namespace
}  // namespace dotward
