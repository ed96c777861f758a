/*
 * Runs DeleteDirectory on a simulated file system and checks what a call leaves behind: the
 * returned status, the log lines, the order of folder opens and deletions, and which paths still
 * exist. A table covers ordinary trees, names the walk leaves alone, deletions that fail, links,
 * and a file standing where a folder is expected. A second test builds paths on both sides of the
 * 259-character limit. The call log covers the latest Run, so Calls has to be read before the next
 * one starts.
 */
#include "actions/delete_directory.h"

#include "action_test.h"

namespace {


class DeleteDirectoryTest : public ActionTest {
protected:
    // The folders opened to be listed, and the deletions tried, in order.
    static Lines Calls() {
        Lines calls;
        for (const std::string& call : host::CallLog()) {
            // Opening a folder is told from opening a file by the trailing separator. The rfind
            // calls with position 0 match at the start alone, so a path that contains an API name
            // is not taken for a call.
            bool folderOpen = call.rfind("CreateFileW ", 0) == 0 && call.back() == '\\';
            if (folderOpen || call.rfind("DeleteFileW ", 0) == 0 ||
                call.rfind("RemoveDirectoryW ", 0) == 0)
                calls.push_back(call);
        }
        return calls;
    }
};

// One tree, and everything a single call on it must leave behind. The status alone does not tell
// whether the folder went: several cases expect 0 with files still in place, so stays and gone are
// checked on their own.
struct TreeCase {
    const char* what;
    std::function<void()> setup;
    const char* path;
    DWORD status;
    Lines lines;
    Lines calls;
    Lines stays;
    Lines gone;
};

TEST_F(DeleteDirectoryTest, RemovesTheTreeDepthFirst) {
    // A status other than 0 in this table comes from a folder that cannot be listed. A deletion
    // that fails inside the tree leaves it at 0.
    const TreeCase cases[] = {
        {"missing folder",
         [] {},
         "C:\\Data\\Absent",
         ERROR_PATH_NOT_FOUND,
         {"T -->{DeleteDirectory}", "E ERROR: FindFirstData failed (err=3)", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Absent\\"},
         {"C:\\Data"},
         {}},
        {"empty folder",
         [] {},
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Pkg\\", "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Data"},
         {"C:\\Data\\Pkg"}},
        {"nested tree",
         [] {
             // sub holds both a file and a deeper folder, so the walk must finish deeper before
             // sub can go; sub2 is empty and shares sub's first letters. The log names a subfolder
             // before the nested call's entry trace, and Pkg itself is the last deletion.
             host::AddFile("C:\\Data\\Pkg\\a.txt", "a");
             host::AddFile("C:\\Data\\Pkg\\sub\\b.txt", "b");
             host::AddFile("C:\\Data\\Pkg\\sub\\deeper\\c.txt", "c");
             host::AddDir("C:\\Data\\Pkg\\sub2");
         },
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\a.txt", "D DeleteDirectory - C:\\Data\\Pkg\\sub",
          "T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\sub\\b.txt",
          "D DeleteDirectory - C:\\Data\\Pkg\\sub\\deeper", "T -->{DeleteDirectory}",
          "D DeleteDirectory - C:\\Data\\Pkg\\sub\\deeper\\c.txt", "T <--{DeleteDirectory}", "T <--{DeleteDirectory}",
          "D DeleteDirectory - C:\\Data\\Pkg\\sub2", "T -->{DeleteDirectory}", "T <--{DeleteDirectory}",
          "T <--{DeleteDirectory}"},
         // Subfolders go as their handles close, the folder asked for by its name.
         {"CreateFileW C:\\Data\\Pkg\\", "DeleteFileW C:\\Data\\Pkg\\a.txt", "CreateFileW C:\\Data\\Pkg\\sub\\",
          "DeleteFileW C:\\Data\\Pkg\\sub\\b.txt", "CreateFileW C:\\Data\\Pkg\\sub\\deeper\\",
          "DeleteFileW C:\\Data\\Pkg\\sub\\deeper\\c.txt", "CreateFileW C:\\Data\\Pkg\\sub2\\",
          "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Data"},
         {"C:\\Data\\Pkg"}},
        {"names with a leading full stop stay, with their parents",
         [] {
             // The folder .hidden is neither opened nor logged, so inner.txt survives. sub is
             // opened and listed, but .keep is passed over and keeps it from being empty, and for
             // the same reason the final RemoveDirectoryW on Pkg cannot succeed. The status is
             // still 0.
             host::AddFile("C:\\Data\\Pkg\\.hidden\\inner.txt");
             host::AddFile("C:\\Data\\Pkg\\sub\\.keep");
             host::AddFile("C:\\Data\\Pkg\\x.txt");
         },
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\sub", "T -->{DeleteDirectory}",
          "T <--{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\x.txt", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Pkg\\", "CreateFileW C:\\Data\\Pkg\\sub\\", "DeleteFileW C:\\Data\\Pkg\\x.txt",
          "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Data\\Pkg\\.hidden\\inner.txt", "C:\\Data\\Pkg\\sub\\.keep"},
         {"C:\\Data\\Pkg\\x.txt"}},
        {"read-only file stays, with its folder",
         [] {
             // DeleteFileW is tried on ro.txt and fails, since Windows refuses to delete a
             // read-only file. The walk goes on to rw.txt, which does go.
             host::AddFile("C:\\Data\\Pkg\\ro.txt", "r", FILE_ATTRIBUTE_READONLY);
             host::AddFile("C:\\Data\\Pkg\\rw.txt", "w");
         },
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\ro.txt", "D DeleteDirectory - C:\\Data\\Pkg\\rw.txt",
          "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Pkg\\", "DeleteFileW C:\\Data\\Pkg\\ro.txt", "DeleteFileW C:\\Data\\Pkg\\rw.txt",
          "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Data\\Pkg\\ro.txt"},
         {"C:\\Data\\Pkg\\rw.txt"}},
        {"links go by themselves, their targets stay",
         [] {
             // canary.txt lies outside the tree and can be reached through both links. A walk that
             // followed dirlink would open it and delete the file there, so the expected calls
             // have no CreateFileW for it and the log no nested trace.
             host::AddFile("C:\\Outside\\canary.txt", "keep");
             host::AddLink("C:\\Data\\Pkg\\dirlink", "C:\\Outside", true);
             host::AddLink("C:\\Data\\Pkg\\filelink", "C:\\Outside\\canary.txt", false);
         },
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\dirlink",
          "D DeleteDirectory - C:\\Data\\Pkg\\filelink", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Pkg\\", "RemoveDirectoryW C:\\Data\\Pkg\\dirlink",
          "DeleteFileW C:\\Data\\Pkg\\filelink", "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Outside\\canary.txt"},
         {"C:\\Data\\Pkg"}},
        {"a subfolder held without delete sharing is emptied and stays, as the folder",
         [] {
             host::AddFile("C:\\Data\\Pkg\\held\\f.txt");
             // Without FILE_SHARE_DELETE in the share mode, an open that asks for delete access is
             // refused. The expected calls show held opened a second time, its file deleted, and
             // then a RemoveDirectoryW by name, which the nested tree does not need for its
             // subfolders.
             host::HoldOpen("C:\\Data\\Pkg\\held", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
         },
         "C:\\Data\\Pkg",
         0,
         {"T -->{DeleteDirectory}", "D DeleteDirectory - C:\\Data\\Pkg\\held", "T -->{DeleteDirectory}",
          "D DeleteDirectory - C:\\Data\\Pkg\\held\\f.txt", "T <--{DeleteDirectory}", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\Pkg\\", "CreateFileW C:\\Data\\Pkg\\held\\", "CreateFileW C:\\Data\\Pkg\\held\\",
          "DeleteFileW C:\\Data\\Pkg\\held\\f.txt", "RemoveDirectoryW C:\\Data\\Pkg\\held",
          "RemoveDirectoryW C:\\Data\\Pkg"},
         {"C:\\Data\\Pkg\\held"},
         {"C:\\Data\\Pkg\\held\\f.txt"}},
        {"a file in the folder's place is not opened, nor deleted",
         [] { host::AddFile("C:\\Data\\file.txt", "keep"); },
         "C:\\Data\\file.txt",
         123,  // ERROR_INVALID_NAME: a file's name with a separator after it
         {"T -->{DeleteDirectory}", "E ERROR: FindFirstData failed (err=123)", "T <--{DeleteDirectory}"},
         {"CreateFileW C:\\Data\\file.txt\\"},
         {"C:\\Data\\file.txt"},
         {}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no case expects, so a call that does not assign the status cannot pass.
        DWORD status = 0xdeadbeef;
        Lines lines = Run([&] {
            host::AddDir("C:\\Data\\Pkg");
            c.setup();
            status = DeleteDirectory(W(c.path).c_str());
        });
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(c.calls, Calls());
        for (const std::string& path : c.stays) EXPECT_TRUE(host::Exists(path)) << path << "\n" << host::DumpTree();
        for (const std::string& path : c.gone) EXPECT_FALSE(host::Exists(path)) << path << "\n" << host::DumpTree();
        EXPECT_EQ(0, host::OpenHandles()) << "listing left open";
    }
}

// Entry paths and listing patterns of 259 characters are used; one more and
// they are refused, never used cut.
TEST_F(DeleteDirectoryTest, NeverUsesACutPath) {
    const std::string folder = "C:\\Data\\Pkg";                          // 11 characters
    const std::string refusedFile = folder + "\\" + std::string(248, 'a');  // 260
    const std::string fittingFile = folder + "\\" + std::string(247, 'b');  // 259
    const std::string refusedListing = folder + "\\" + std::string(246, 'c');  // 258, its pattern 260
    const std::string fittingListing = folder + "\\" + std::string(245, 'd');  // 257, its pattern 259
    // Listed after the long names, so its deletion shows that a refused entry does not end the
    // walk.
    const std::string sibling = folder + "\\z.txt";

    DWORD status = 0xdeadbeef;
    Lines lines = Run([&] {
        host::AddFile(refusedFile);
        host::AddFile(fittingFile);
        host::AddFile(refusedListing + "\\f");
        host::AddFile(fittingListing + "\\f");
        host::AddFile(sibling);
        status = DeleteDirectory(W(folder).c_str());
    });
    // The walk as a whole reports success although two entries were refused.
    EXPECT_EQ(0u, status);
    // A file whose path does not fit is reported under its folder's name, C:\Data\Pkg, while a
    // folder whose pattern does not fit is reported by the nested call under its own name.
    EXPECT_EQ((Lines{
                  "T -->{DeleteDirectory}",
                  "E ERROR: path too long (C:\\Data\\Pkg, err=206)",
                  "D " + Logged("DeleteDirectory - " + fittingFile),
                  "D " + Logged("DeleteDirectory - " + refusedListing),
                  "T -->{DeleteDirectory}",
                  "E " + Logged("ERROR: path too long (" + refusedListing + ", err=206)"),
                  "T <--{DeleteDirectory}",
                  "D " + Logged("DeleteDirectory - " + fittingListing),
                  "T -->{DeleteDirectory}",
                  "D " + Logged("DeleteDirectory - " + fittingListing + "\\f"),
                  "T <--{DeleteDirectory}",
                  "D DeleteDirectory - C:\\Data\\Pkg\\z.txt",
                  "T <--{DeleteDirectory}",
              }),
              lines);
    // Neither refused path appears here, whole or shortened. The closing RemoveDirectoryW is still
    // tried, on a folder that is not empty.
    EXPECT_EQ((Lines{
                  "CreateFileW " + folder + "\\",
                  "DeleteFileW " + fittingFile,
                  "CreateFileW " + fittingListing + "\\",
                  "DeleteFileW " + fittingListing + "\\f",
                  "DeleteFileW " + sibling,
                  "RemoveDirectoryW " + folder,
              }),
              Calls());
    EXPECT_TRUE(host::Exists(refusedFile));
    EXPECT_TRUE(host::Exists(refusedListing + "\\f"));
    EXPECT_FALSE(host::Exists(fittingListing));
    EXPECT_FALSE(host::Exists(sibling));

    // A folder passed in whose pattern does not fit is not listed, and says so.
    Lines direct = Run([&] {
        host::AddFile(refusedListing + "\\f");
        status = DeleteDirectory(W(refusedListing).c_str());
    });
    // The same folder met inside a tree left the status at 0; passed in directly, its refusal is
    // the result.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), status);
    EXPECT_EQ((Lines{"T -->{DeleteDirectory}", "E " + Logged("ERROR: path too long (" + refusedListing + ", err=206)"),
                     "T <--{DeleteDirectory}"}),
              direct);
    // The length is checked before the folder is opened, so no open or deletion is tried.
    EXPECT_EQ(Lines{}, Calls());
    EXPECT_TRUE(host::Exists(refusedListing + "\\f"));
    EXPECT_EQ(0, host::OpenHandles());
}

}  // namespace
