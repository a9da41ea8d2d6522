#pragma once

#include <ostream>

namespace posella {

// The scheduler's self-check behind "--schedule-check": drives the event payload, the fire-time
// table, the fire-once ledger (a scheduler firing a due send with a hand-off that only records,
// an unattended send left in flight) and the launch agent's units, all in a temporary folder,
// and prints one line per finding. Never opens a draft, never runs systemctl; the calendar round
// trip (on a temporary calendar file) only when calendar access was already granted. Returns 0
// when everything held, 1 otherwise.
int runScheduleCheck(std::ostream& out, std::ostream& err);

}  // namespace posella
