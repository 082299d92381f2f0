// Writes a file the way Kelvane writes it, over and over, so that a test can
// kill it (SIGKILL) at random moments of a write:
//   kill_writer save FILE [once]      "另存为": page sources in turn
//   kill_writer settings FILE [once]  the settings file: LockUser of section
//                                     "browser_v1", as the parent lock writes it
// With "once" it writes the next version a single time and ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "KillWriterVersions.h"
#include "browser/tabs/UnitChromiumPageControl.h"
#include "platform/AnsiCodePage.h"
#include "platform/ProfileFile.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kill_writer save|settings FILE [once]\n");
        return 2;
    }
    const std::string mode = argv[1], file = argv[2];
    const bool once = argc > 3 && std::strcmp(argv[3], "once") == 0;
    platform::AnsiCodePage::Select("GBK");
    for (int v = 1;; v = (v + 1) % kill_loop::kVersions) {
        if (mode == "save") {
            WriteHtmlSource(file, kill_loop::PageSource(v));
        } else if (mode == "settings") {
            platform::WriteProfileString(file, "browser_v1", "LockUser", kill_loop::LockUser(v));
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        if (once) return 0;
    }
}
