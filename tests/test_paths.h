// Places on the simulated machine that several tests name.
#pragma once

#include <string>

// Where the log of a run goes (the simulated machine's Temp folder).
inline const std::string kLogFile = "C:\\users\\tester\\Temp\\pkgmend.log";
