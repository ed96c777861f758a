// Canaries around the folder that the removal deletes: whatever the tree
// holds and however long the paths get, nothing outside that folder may go.
#include <ctype.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/removal.h"
#include "fixture.h"
#include "package/package.h"

namespace {


const std::string kStandardProgramFiles = "C:\\Program Files (x86)";
const std::string kInformation = "\\InstallShield Installation Information";
const std::string kTail = kInformation + "\\" + OLD_PRODUCT_CODE;
const std::string kOtherProduct = "{11111111-2222-3333-4444-555555555555}";
const std::string kFullwidthBackslash = "\xEF\xBC\xBC";  // U+FF3C, "\\" in code page 1252

// "\\?\" names an entry verbatim, trailing dots and blanks included, as the
// old setup (or a Unix program under Wine) may have left them.
std::string Verbatim(const std::string& path) { return "\\\\?\\" + path; }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The drive, one line per entry, without the log and without what lies
// inside `folder` ("" for none).
std::string DriveOutside(const std::string& folder) {
    const std::string inside = folder.empty() ? std::string() : Upper(folder) + "\\";
    std::string kept;
    std::string tree = host::DumpTree();
    size_t start = 0;
    while (start < tree.size()) {
        size_t end = tree.find('\n', start);
        std::string line = tree.substr(start, end - start);
        start = end + 1;
        if (!inside.empty() && Upper(line).compare(0, inside.size(), inside) == 0) continue;
        if (line.find("\\pkgmend.log ") != std::string::npos) continue;
        kept += line + "\n";
    }
    return kept;
}

// A path of `length` characters: "C:\" and one long name.
std::string PathOf(size_t length, char fill) { return "C:\\" + std::string(length - 3, fill); }

class DeletionCanaryTest : public MachineTest {
protected:
    // What lies around the target on every machine of these tests.
    static void AddSurroundings(const std::string& programFiles) {
        host::AddFile("C:\\Outside\\canary.txt", "keep");
        host::AddFile("C:\\Outside\\nested\\canary.txt", "keep");
        host::AddFile(programFiles + kInformation + "\\" + kOtherProduct + "\\setup.ini", "other product");
        host::AddFile(programFiles + "\\Talvery Electronics\\Portavia\\Application\\hcx3utl.exe", "MZ");
    }

    // Runs the folder step of the removal on the prepared machine.
    static void DeleteTarget() {
        StartLog();
        DeleteOldDirectory();
        CloseLogFile();
    }
};

struct TreeCase {
    const char* what;
    std::string programFiles;
    std::function<void(const std::string& target)> setup;
    bool targetGone;
    Lines kept;  // inside the target, relative to it, verbatim
};

TEST_F(DeletionCanaryTest, NothingOutsideTheTargetIsRemoved) {
    const std::string standard = kStandardProgramFiles;
    const std::string longest = PathOf(179, 'p');  // the target then has 257 characters, its listing 259
    const TreeCase cases[] = {
        {"links inside the tree, pointing out of it", standard,
         [](const std::string& t) {
             host::AddFile(t + "\\setup.ini");
             host::AddLink(t + "\\outside", "C:\\Outside", true);
             host::AddLink(t + "\\canary.lnk", "C:\\Outside\\canary.txt", false);
             host::AddLink(t + "\\parent", kStandardProgramFiles + kInformation, true);
             host::AddLink(t + "\\root", "C:\\", true);
             host::AddLink(t + "\\self", t, true);
             host::AddLink(t + "\\sub\\deeper", "C:\\Outside\\nested", true);
         },
         true, {}},
        {"the target spelled in other letters", standard,
         [](const std::string& t) {
             host::AddFile(Upper(t.substr(0, t.size() - 38)) + "{9d07c3e5-4a1b-4f62-b8e0-3c5d71a2f9b4}\\setup.ini");
         },
         true, {}},
        {"siblings whose names extend the target's", standard,
         [](const std::string& t) {
             host::AddFile(t + "\\setup.ini");
             for (const char* suffix : {".old", "x", " (2)", "-backup", "}"}) host::AddFile(t + suffix + "\\keep.ini");
         },
         true, {}},
        {"siblings that differ by trailing blanks and full stops", standard,
         [](const std::string& t) {
             host::AddFile(t + "\\setup.ini");
             for (const char* suffix : {" ", ".", "..", ". "}) host::AddFile(Verbatim(t + suffix + "\\keep.ini"));
         },
         true, {}},
        {"only those siblings, no target", standard,
         [](const std::string& t) {
             for (const char* suffix : {" ", "."}) host::AddFile(Verbatim(t + suffix + "\\keep.ini"));
         },
         true, {}},
        // Win32 drops one trailing dot of every folder on a path: "sub.." on
        // the way reads as "sub.", which here is a link out of the tree.
        {"folder with two trailing full stops beside a link named with one", standard,
         [](const std::string& t) {
             host::AddFile(Verbatim(t + "\\sub..\\inner.txt"));
             host::AddLink(Verbatim(t + "\\sub."), "C:\\Outside", true);
         },
         false, {"sub..\\inner.txt", "sub."}},
        {"folder with a trailing full stop beside a link of the plain name", standard,
         [](const std::string& t) {
             host::AddFile(Verbatim(t + "\\sub.\\inner.txt"));
             host::AddLink(t + "\\sub", "C:\\Outside", true);
         },
         false, {"sub.\\inner.txt"}},
        {"folder with a trailing blank beside a link of the plain name", standard,
         [](const std::string& t) {
             host::AddFile(Verbatim(t + "\\sub \\inner.txt"));
             host::AddLink(t + "\\sub", "C:\\Outside", true);
         },
         false, {"sub \\inner.txt"}},
        {"file with a trailing full stop beside a file link of the plain name", standard,
         [](const std::string& t) {
             host::AddFile(Verbatim(t + "\\abc."));
             host::AddLink(t + "\\abc", "C:\\Outside\\canary.txt", false);
         },
         false, {"abc."}},
        {"names of blanks only", standard,
         [](const std::string& t) {
             host::AddFile(Verbatim(t + "\\ \\inner.txt"));
             host::AddFile(Verbatim(t + "\\sub\\  "));
         },
         false, {" \\inner.txt", "sub\\  "}},
        // The code page renders these names with "\" and plain letters; the
        // rendering names places outside the tree, the names themselves do not.
        {"names whose code-page rendering climbs out of the tree", standard,
         [](const std::string& t) {
             host::AddFile(t + "\\a" + kFullwidthBackslash + ".." + kFullwidthBackslash + ".." + kFullwidthBackslash +
                           ".." + kFullwidthBackslash + ".." + kFullwidthBackslash + "Outside" + kFullwidthBackslash +
                           "canary.txt");
             host::AddFile(t + "\\b" + kFullwidthBackslash + ".." + kFullwidthBackslash + ".." + kFullwidthBackslash +
                           ".." + kFullwidthBackslash + ".." + kFullwidthBackslash + "Outside" + kFullwidthBackslash +
                           "nested\\inner.txt");
         },
         true, {}},
        {"a real folder in fullwidth letters beside a link of their look-alike", standard,
         [](const std::string& t) {
             host::AddFile(t + "\\\xEF\xBD\x93\xEF\xBD\x95\xEF\xBD\x82\\inner.txt");  // U+FF53 U+FF55 U+FF42
             host::AddLink(t + "\\sub", "C:\\Outside", true);
         },
         true, {}},
        {"ProgramFiles named with letters the code page lacks", "C:\\Program Files (x86)\xC5\x81",
         [](const std::string& t) {
             host::AddFile(t + "\\setup.ini");
             // Its rendering, "C:\Program Files (x86)L", holds another tree.
             host::AddFile("C:\\Program Files (x86)L" + kTail + "\\keep.ini");
         },
         true, {}},
        {"entries right at the 259-character bound", longest,
         [](const std::string& t) {
             host::AddFile(t + "\\a");                      // 259: removed
             host::AddFile(t + "\\bb");                     // 260: refused
             host::AddFile(t + "\\c\\inner.txt");           // listing of 261: refused
         },
         false, {"bb", "c\\inner.txt"}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        host::SetEnv("ProgramFiles", c.programFiles);
        const std::string target = c.programFiles + kTail;
        AddSurroundings(c.programFiles);
        c.setup(target);
        const std::string before = DriveOutside(target);

        DeleteTarget();

        EXPECT_EQ(before, DriveOutside(target)) << "something outside the target changed";
        EXPECT_EQ(c.targetGone, !host::Exists(target)) << host::DumpTree(c.programFiles);
        for (const std::string& entry : c.kept) {
            EXPECT_TRUE(host::Exists(Verbatim(target + "\\" + entry))) << entry << "\n" << host::DumpTree(target);
        }
        EXPECT_EQ(0, host::OpenHandles());
        EXPECT_EQ(0, host::HandleMisuses());
    }
}

struct CutCase {
    const char* what;
    size_t programFilesLength;
    const char* refusal;  // "" for the path-too-long line of the cut folder path
};

// A ProgramFiles value that leaves no room for the whole folder path: the cut
// path would name a folder outside the target, up to Program Files itself.
// Nothing is listed, nothing removed.
TEST_F(DeletionCanaryTest, ACutFolderPathIsNeverListed) {
    const CutCase cases[] = {
        {"cut inside the product code: a sibling folder", 210, ""},
        {"cut after the last backslash: the parent folder", 219, ""},
        {"cut inside the parent's name: a folder beside it", 240, ""},
        {"cut after ProgramFiles and its backslash: Program Files itself", 258, ""},
        {"ProgramFiles of 259: the tail does not fit at all", 259, ""},
        {"ProgramFiles longer than the buffer", 300, "ERROR: GetEnvironmentVariable failed (err=122)"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const std::string programFiles = PathOf(c.programFilesLength, 'p');
        const std::string target = programFiles + kTail;
        const std::string cut = target.substr(0, 259);
        host::SetEnv("ProgramFiles", programFiles);
        AddSurroundings(programFiles);
        host::AddFile(target + "\\setup.ini");
        host::AddFile(programFiles + "\\keep.ini");
        // What the cut path would name, were it used.
        if (cut.size() > programFiles.size() && cut.back() != '\\') host::AddFile(cut + "\\keep.ini");
        const std::string before = DriveOutside("");

        DeleteTarget();

        EXPECT_EQ(before, DriveOutside("")) << "nothing may change";
        EXPECT_EQ(0, host::CallCount(host::Api::GetFileInformationByHandleEx));
        EXPECT_EQ(0, host::CallCount(host::Api::FindFirstFileW));
        EXPECT_EQ(0, host::CallCount(host::Api::DeleteFileW));
        EXPECT_EQ(0, host::CallCount(host::Api::RemoveDirectoryW));
        const std::string refusal =
            *c.refusal ? std::string(c.refusal) : ("ERROR: path too long (" + cut + ", err=206)").substr(0, 253);
        const Lines lines = LogLines(false);
        EXPECT_EQ(Lines{refusal}, lines);
    }
}

}  // namespace
