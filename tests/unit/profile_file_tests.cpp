#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AnsiCodePage.h"
#include "platform/ProfileFile.h"
#include "tests/support/PermissionChecks.h"
#include "tests/support/UpdaterTestSupport.h"

using platform::ReadProfileString;
using platform::WriteProfileString;
using updater_test::ReadFile;
using updater_test::TempDir;
using updater_test::WriteFile;

namespace {
const char* const kSection = "browser_v1";

// A string literal with its zero bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}
}

TEST(ProfileFile, MissingFileSectionOrKeyGivesTheDefault) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto file = dir / "zuzOvuzodaz.ini";
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", "dflt"), "dflt");
    WriteFile(file, "[other]\r\nLockUser=x\r\n");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "");
    WriteFile(file, "[browser_v1]\r\nOther=x\r\n");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", "d"), "d");
}

TEST(ProfileFile, FirstWriteCreatesFolderFileSectionAndKeyInTheAnsiCodePage) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto file = dir / "system" / "zuzOvuzodaz.ini";
    WriteProfileString(file, kSection, "LockUser", "学生01");
    EXPECT_EQ(ReadFile(file), "[browser_v1]\r\nLockUser=\xD1\xA7\xC9\xFA" "01\r\n");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "学生01");
}

TEST(ProfileFile, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto file = dir / "zuzOvuzodaz.ini";
    WriteFile(file, "; kept comment\n[Other]\nLockUser=other\n\n[BROWSER_V1]\n  lockuser = old  \nZoom=2\n\n[Last]\nk=v\n");
    WriteProfileString(file, kSection, "LockUser", "new");
    EXPECT_EQ(ReadFile(file), "; kept comment\n[Other]\nLockUser=other\n\n[BROWSER_V1]\nLockUser=new\nZoom=2\n\n[Last]\nk=v\n");
    // A new key goes after the section's last value line, before the blank line.
    WriteProfileString(file, kSection, "Added", "1");
    EXPECT_EQ(ReadFile(file),
              "; kept comment\n[Other]\nLockUser=other\n\n[BROWSER_V1]\nLockUser=new\nZoom=2\nAdded=1\n\n[Last]\nk=v\n");
    EXPECT_EQ(ReadProfileString(file, "other", "lockuser", ""), "other");
}

TEST(ProfileFile, ReadsUtf16AndUtf8FilesWithAByteOrderMarkAndWritesThemBackSo) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto le = dir / "le.ini";
    WriteFile(le, Bytes("\xFF\xFE[\0b\0]\0\r\0\n\0k\0=\0\x66\x5B\r\0\n\0"));  // "[b]\r\nk=学\r\n"
    EXPECT_EQ(ReadProfileString(le, "b", "k", ""), "学");
    WriteProfileString(le, "b", "k", "ab");
    EXPECT_EQ(ReadFile(le), Bytes("\xFF\xFE[\0b\0]\0\r\0\n\0k\0=\0a\0b\0\r\0\n\0"));

    const auto be = dir / "be.ini";
    WriteFile(be, Bytes("\xFE\xFF\0[\0b\0]\0\n\0k\0=\x5B\x66"));
    EXPECT_EQ(ReadProfileString(be, "b", "k", ""), "学");

    const auto utf8 = dir / "utf8.ini";
    WriteFile(utf8, "\xEF\xBB\xBF[b]\nk=学\n");
    EXPECT_EQ(ReadProfileString(utf8, "b", "k", ""), "学");
    WriteProfileString(utf8, "b", "k", "生");
    EXPECT_EQ(ReadFile(utf8), "\xEF\xBB\xBF[b]\nk=生\n");
}

TEST(ProfileFile, ValuesAreUnquotedAndCutTo2047Characters) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto file = dir / "a.ini";
    WriteFile(file, "[s]\nq=\"  spaced \"\nlong=" + std::string(3000, 'x') + "\nwide=" + std::string(2100 * 2, '\xA1') + "\n");
    EXPECT_EQ(ReadProfileString(file, "s", "q", ""), "  spaced ");
    EXPECT_EQ(ReadProfileString(file, "s", "long", ""), std::string(2047, 'x'));
    std::string wide;
    for (int i = 0; i < 2047; ++i) wide += "\xE3\x80\x80";  // GBK A1A1, the ideographic space
    EXPECT_EQ(ReadProfileString(file, "s", "wide", ""), wide);
}

TEST(ProfileFile, ALineBreakInAValueCannotAddAKey) {
    TempDir dir;
    const auto file = dir / "a.ini";
    WriteProfileString(file, "s", "k", "a\r\n[s]\nx=1");
    EXPECT_EQ(ReadProfileString(file, "s", "x", "none"), "none");
}

TEST(ProfileFile, ACarriageReturnAloneEndsALine) {
    // Found by fuzzing: a lone CR stayed inside the value that was read back.
    TempDir dir;
    const auto file = dir / "a.ini";
    WriteFile(file, "[browser_v1]\r\nLockUser=pupil\rOther=1\r\n");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "pupil");
    EXPECT_EQ(ReadProfileString(file, kSection, "Other", ""), "1");
    WriteProfileString(file, kSection, "LockUser", "tutor");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "tutor");
    EXPECT_EQ(ReadProfileString(file, kSection, "Other", ""), "1");
}

TEST(ProfileFile, ARefusedWriteNamesTheFileAndLeavesItAlone) {
    TempDir dir;
    const auto folder = dir / "locked";
    const auto file = folder / "zuzOvuzodaz.ini";
    WriteFile(file, "[browser_v1]\nLockUser=kept\n");
    chmod(folder.c_str(), 0555);
    try {
        test_support::PermissionChecksForRoot asAnyUser;
        WriteProfileString(file, kSection, "LockUser", "new");
        ADD_FAILURE() << "no error";
    } catch (const platform::ProfileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + file.string());
    }
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "kept");
}

TEST(ProfileFile, AWriteWhereAFolderIsInTheWayIsRefused) {
    // Holds for root too: a folder cannot be made where a file stands.
    TempDir dir;
    WriteFile(dir / "system", "a file, not a folder");
    const auto file = dir / "system" / "zuzOvuzodaz.ini";
    try {
        WriteProfileString(file, kSection, "LockUser", "u");
        ADD_FAILURE() << "no error";
    } catch (const platform::ProfileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + file.string());
    }
}
