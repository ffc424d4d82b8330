// dotward --hear RECORDING --sent KEYLOG: a recording judged against the key log of this
// folder's keying, window by window, the table on standard output.
#pragma once

#include <string>
#include <vector>

#include "hearing/hearing.h"

namespace dotward::cli {

// The key changes of a key log's lines for `port` (key-down: the byte is `keyDownValue`),
// each change once; "" or what is wrong, naming the file and the line, or the port the log
// keys instead.
std::string readKeyLog(const std::string& name, uint16_t port, int keyDownValue,
                       std::vector<hearing::KeyEvent>& events);

// Reads DOTWARD.CFG (and [monitor] of DOTWARD.DEV when there is one), the key log and the
// recording; prints the window table. 0 when every keyed window was heard and no alarm
// rose, 1 otherwise, 2 when a file cannot be read (named on stderr with the reason; no
// table).
int runHear(const std::string& recording, const std::string& keyLog);

}  // namespace dotward::cli
