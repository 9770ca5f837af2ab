// The signals that stop dither_folder, caught so that it can end its
// converters and tell what was done.
#pragma once

#include <csignal>

// Catches SIGHUP, SIGINT and SIGTERM (those not ignored when the run began:
// under nohup or in a background job they stay ignored), and SIGCHLD; each
// also wakes the main loop through WakeDescriptor(). Ignores SIGPIPE and
// SIGXFSZ, so that a closed pipe or a file-size limit fails a write instead
// of ending the run. False when the wake pipe cannot be made.
bool InstallStopSignals();

// The first stop signal caught, or 0.
int StopSignal();

// Readable when a signal came; DrainWakes() empties it.
int WakeDescriptor();
void DrainWakes();

// The signals caught here, to be set back to their defaults in a child.
const sigset_t& CaughtSignals();
