// The native build has no resource section: the string table reaches the
// simulated machine from the same texts the resource script uses, when a
// test starts the program's process (tests/fixture.h).
#pragma once

void RegisterStringTable();
