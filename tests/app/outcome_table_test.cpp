// The outcome table is what README.md, docs/deployment.md and
// deploy/detect.ps1 tell administrators: the same words, phrases and exit
// codes in the same order, so a word added or changed in one place fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/outcome.h"

namespace {

std::string ReadSource(const char* relative) {
    std::ifstream in(std::string(PKGMEND_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text from the first line starting with `head` up to the first blank line.
std::string Block(const std::string& text, const std::string& head) {
    size_t start = text.find("\n" + head);
    if (start == std::string::npos) return "";
    size_t end = text.find("\n\n", start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each match of `pattern` in `text`: its first and second group.
Pairs Matches(const std::string& text, const std::string& pattern) {
    Pairs found;
    std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it)
        found.emplace_back((*it)[1].str(), (*it)[2].str());
    return found;
}

Pairs WordsAndPhrases() {
    Pairs rows;
    for (const OutcomeRow& row : kOutcomes) rows.emplace_back(row.word, row.phrase);
    return rows;
}

// The exit code column as the guide writes it; "started" has none.
Pairs WordsAndExitCodes() {
    Pairs rows;
    for (const OutcomeRow& row : kOutcomes) {
        bool started = std::string(row.word) == "started";
        rows.emplace_back(row.word, started ? std::string("\xE2\x80\x94") : std::to_string(row.exitCode));
    }
    return rows;
}

std::vector<std::string> Words() {
    std::vector<std::string> words;
    for (const OutcomeRow& row : kOutcomes) words.push_back(row.word);
    return words;
}

TEST(OutcomeTableTest, TheGuideAndTheScriptUseTheTablesWordsAndPhrases) {
    std::string guide = ReadSource("docs/deployment.md");
    std::string phrases = Block(guide, "| word | phrase |");
    EXPECT_EQ(WordsAndPhrases(), Matches(phrases, R"(\n\| `([a-z-]+)` \| ([^|\n]+?) \|)"));

    std::string script = ReadSource("deploy/detect.ps1");
    std::string table = Block(script, "$Phrases = [ordered]@{");
    EXPECT_EQ(WordsAndPhrases(), Matches(table, R"('([a-z-]+)' += '([^']+)')"));

    // Four columns: the word, when, LastStatus, the exit code.
    std::string record = Block(guide, "| `LastOutcome` | written when |");
    EXPECT_EQ(WordsAndExitCodes(), Matches(record, R"(\n\| `([a-z-]+)` \|[^\n]*\| (\S+)(?: \([^\n|]*\))? \|)"));
}

TEST(OutcomeTableTest, TheReadmeNamesEveryWordAndItsExitCode) {
    std::string readme = ReadSource("README.md");
    std::string advice = Block(readme, "| `LastOutcome` | what happened |");
    std::vector<std::string> listed;
    for (const auto& [word, rest] : Matches(advice, R"x(\n\| `([a-z-]+)` \|())x")) listed.push_back(word);
    EXPECT_EQ(Words(), listed);

    // "0 for `a`, `b` and `c`; 3010 for `d`; ...": each word under the code the table gives it.
    std::string codes = Block(readme, "With `-msi_exit_code`:");
    Pairs said;
    std::regex clause(R"((\d+)\s+for\s+([^;]*))");
    for (auto it = std::sregex_iterator(codes.begin(), codes.end(), clause); it != std::sregex_iterator(); ++it) {
        std::string words = (*it)[2].str();
        for (const auto& [word, rest] : Matches(words, R"x(`([a-z-]+)`())x")) said.emplace_back(word, (*it)[1].str());
    }
    Pairs expected;
    for (const auto& [word, code] : WordsAndExitCodes()) {
        if (word != "started") expected.emplace_back(word, code);
    }
    std::sort(said.begin(), said.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, said);
}

}  // namespace
