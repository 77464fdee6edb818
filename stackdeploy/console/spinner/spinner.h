// The status indicator: one process-wide animated line under the live block,
// redrawn by a background ticker every seventh of a second, with an
// elapsed-time counter while its timer runs. It shows only on a console and
// only while its status stack is not empty.
#pragma once

#include <string>

#include "lib/base/clock.h"

namespace vx::stackdeploy::spinner {

void Push(const std::string& status);
void Pop();
void Pause();
void Resume();
void StartTimer(const std::string& status);
void StopTimer();

// The indicator line for a frame index, status and elapsed time (timer
// running) or none (timer stopped); exposed for tests.
std::string Line(int frame, const std::string& status, bool timer, Clock::Duration elapsed);
// The elapsed time in whole seconds with unit letters: 0s, 45s, 1m5s, 1h0m3s.
std::string Elapsed(Clock::Duration d);

// The clock the timer reads (tests).
void SetClockForTest(Clock* c);

}  // namespace vx::stackdeploy::spinner
