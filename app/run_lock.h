// One run at a time on the machine, across all sessions.
#pragma once

// True when this run may go on: it holds the lock, or the lock is in the
// hands of a program without administrator rights (which must not be able
// to keep the repair from running). False, after saying why on standard
// output, when another run holds it.
bool AcquireRunLock();
void ReleaseRunLock();
