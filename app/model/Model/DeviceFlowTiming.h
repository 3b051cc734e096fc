#pragma once

namespace tarnwhistle {

// The wait before the next token request of a GitHub device-flow sign-in, from the interval
// GitHub named (in the device-code answer or a slow-down): a wait that is not a finite number
// above zero would spin the sign-in against GitHub or fail to sleep, so it becomes GitHub's
// documented default of 5 s; a wait beyond a day is cut to a day, which outlasts any code.
double deviceFlowPollInterval(double seconds);

} // namespace tarnwhistle
