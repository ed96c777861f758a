// Takes the old package and its setup's leftovers off the machine.
#pragma once

void UninstallOldDriver();
void DeleteOldRegistryKey();
void DeleteOldDirectory();

// With no old version registered: the information folder, when a stored
// snapshot shows that an earlier run began the removal and it is still
// there. Logs nothing when there is nothing to do.
void DeleteLeftovers();
