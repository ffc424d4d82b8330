// The service units' start step (dotward --service --check): the wiring check, and for a
// set-up that stays refused, a slow retry instead of one every RestartSec. The first
// refusal fails at once and leaves a mark in the working folder; while the mark is there,
// a refused try waits the retry interval (cut short when DOTWARD.CFG or DOTWARD.DEV
// changes: the operator's mend), checks again and only then fails; a check that passes
// removes the mark. The mark is looked at without following or opening it, so
// whatever stands under its name (a link to DOTWARD.CFG, a folder, a FIFO) is never
// followed, truncated or waited on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/wiring_check.h"

namespace dotward::cli {

inline constexpr const char* refusedMarkName = ".refused";
inline constexpr const char* refusedRetryVariable = "DOTWARD_REFUSED_RETRY";
inline constexpr unsigned defaultRefusedRetrySeconds = 30;

// The seconds between refused tries for DOTWARD_REFUSED_RETRY's value (nullptr when it is
// not set): a whole number from 1 to 3600, anything else the default, with `notice` then
// saying so ("" when the value is taken or unset).
unsigned refusedRetrySeconds(const char* value, std::string& notice);

// Whether anything stands under `mark`'s name (lstat: a link is not followed).
bool refusalMarked(const std::string& mark);

// Makes the mark, a new empty file, through no link and only where nothing stands under
// its name (O_CREAT | O_EXCL). Returns "" when the name is taken, or why it cannot be.
std::string markRefusal(const std::string& mark);

// Removes the name itself (a link, never what it names; a FIFO unopened); a folder under
// the name is left as it is.
void clearRefusal(const std::string& mark);

// What the start step uses of the machine, so that a test can give it a check, a clock
// and a journal of its own.
struct StartStep {
  std::function<WiringCheck()> check;
  // Waits `seconds`, or until `unchanged` (asked every half second) says no; also tells
  // the service manager.
  std::function<void(unsigned seconds, const std::function<bool()>& unchanged)> wait;
  std::vector<std::string> watched;             // the files whose change ends the wait
  std::function<void(const std::string&)> say;  // one "dotward: ..." line
  std::string mark = refusedMarkName;
  const char* retry = nullptr;  // DOTWARD_REFUSED_RETRY's value
};

// The start step: 0 when the check passes (after the wait, for a set-up refused before),
// 1 when it refuses, with the refusal and its fix said once this try.
int runStartStep(const StartStep& step);

}  // namespace dotward::cli
