// Takes the old package and its setup's leftovers off the machine.
#pragma once

void UninstallOldDriver();
void DeleteOldRegistryKey();
void DeleteOldDirectory();
