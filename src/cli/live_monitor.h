// The listener of [monitor] on this machine: a thread of its own at normal priority beside
// the keyer, fed with the keying's own key changes (the port router's writes, the
// speaker's tones as heard), never delaying a key change.
#pragma once

#include <memory>

#include "listening/listener.h"
#include "platform/linux/capture/capture.h"
#include "platform/linux/time/pacing.h"
#include "platform/linux/wiring/device_map.h"

namespace dotward::cli {

// The exit status of a keyer that [monitor] carrier = stop ended.
inline constexpr int carrierStopStatus = 4;

struct LiveMonitor;
struct LiveMonitorDeleter {
  void operator()(LiveMonitor*) const;  // stops the thread and waits for it
};
using LiveMonitorPtr = std::unique_ptr<LiveMonitor, LiveMonitorDeleter>;

// Starts listening to `wiring`'s input, comparing it with what `keys` is given; the
// notices go to `log`, the verdict to `status`. With carrier = stop a carrier alarm ends
// the keyer (run/safe_shutdown's endKeyingNow, carrierStopStatus). nullptr when the map
// has no [monitor].
LiveMonitorPtr startLiveMonitor(const linux_machine::MonitorWiring& wiring,
                                linux_machine::Pacing& pacing, linux_machine::KeyRing& keys,
                                OperatorLog& log, listening::HeardStatus& status);

}  // namespace dotward::cli
