// Notices for the operator's log: what stands behind the speaker and the ports, and why
// the keyer stopped, one "dotward: ..." line each on stderr.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/machine.h"

namespace dotward::linux_machine {

// Takes one notice's text, without the program's name or the line end.
using Notices = std::function<void(const std::string&)>;

// Notices on stderr, unless stderr shows on the terminal the console draws on (the screen
// would be disturbed): then they are dropped. A service's journal gets them.
Notices stderrNotices();

// The machine's operator log on `notices`.
struct NoticeLog : OperatorLog {
  Notices notices;
  explicit NoticeLog(Notices n) : notices(std::move(n)) {}
  void notice(const std::string& text) override {
    if (notices) notices(text);
  }
};

// "dotward: TEXT" on stderr, whatever stderr is: for after the terminal is given back.
// Control bytes in TEXT are escaped, so that every notice is one line.
void logLine(const std::string& text);

}  // namespace dotward::linux_machine
