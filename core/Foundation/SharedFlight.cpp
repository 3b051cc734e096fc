/*
 * Defines the signal class's constructor and destructor out of line.
 */
#include "SharedFlight.h"

namespace tarnwhistle {

FlightSignal::FlightSignal() = default;

FlightSignal::~FlightSignal() = default;

} // namespace tarnwhistle
