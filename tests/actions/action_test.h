// Runs of the package actions on the simulated machine, with each log line's
// level made visible.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

class ActionTest : public MachineTest {
protected:
    // Runs `scenario` (machine set-up, then the operation) once for each log
    // threshold, each time on a fresh machine, and returns the lines of the
    // full run, each led by the letter of the lowest threshold that still
    // shows it: "E " essential, "I " info, "D " detail, "T " trace. The
    // machine is left as the full run, the last one, left it; the log is
    // closed after each run, so any handle still open is the operation's.
    std::vector<std::string> Run(const std::function<void()>& scenario) {
        const int thresholds[] = {LOG_ESSENTIAL, LOG_INFO, LOG_DETAIL, LOG_TRACE};
        const char letters[] = {'E', 'I', 'D', 'T'};
        std::vector<std::string> runs[4];
        for (int i = 0; i < 4; ++i) {
            Fresh();
            SetLogFile(kLogFileW.c_str(), thresholds[i]);
            scenario();
            CloseLogFile();
            runs[i] = LogLines();
        }
        const std::vector<std::string>& full = runs[3];
        std::vector<char> level(full.size(), 'T');
        // Lowest threshold last, so each line keeps the lowest that shows it.
        for (int i = 2; i >= 0; --i) {
            size_t next = 0;
            for (size_t line = 0; line < full.size(); ++line) {
                if (next < runs[i].size() && full[line] == runs[i][next]) {
                    level[line] = letters[i];
                    ++next;
                }
            }
            EXPECT_EQ(runs[i].size(), next) << "a run at a lower threshold wrote a line the full run did not";
        }
        std::vector<std::string> lines;
        for (size_t line = 0; line < full.size(); ++line) lines.push_back(std::string(1, level[line]) + " " + full[line]);
        return lines;
    }

    // A line as the log writes it: a message over 255 characters, its line
    // end included, keeps its first 253 characters.
    static std::string Logged(const std::string& message) { return message.substr(0, 253); }
};
