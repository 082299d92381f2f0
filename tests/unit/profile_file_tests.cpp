/*
 * Tests reading and writing single keys of an INI-style settings file through ReadProfileString
 * and WriteProfileString. They cover defaults for anything missing and section and key names
 * matched regardless of case. The encoding comes from the byte order mark, or else the selected
 * ANSI code page, and a write changes only the bytes of its one key, keeping encoding and line
 * ends. A write that cannot be done throws ProfileWriteError with one fixed message and leaves the
 * file as it was.
 */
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

// The exact what() text expected from a refused write: the settings file at the path cannot be
// written, the settings were not saved and the file is unchanged.
std::string WriteError(const std::filesystem::path& file) {
    return "无法写入设置文件 " + file.string() + "，设置未保存，文件保持原样。";
}

// A string literal with its zero bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    // N - 1 drops the literal's terminating zero. The length argument keeps zero bytes inside the
    // literal, where a plain const char* would stop.
    return std::string(text, N - 1);
}
}

// The default comes back when the file, the section or the key is missing.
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

// The first write makes the missing "system" folder, the file and the section. It ends lines with
// CRLF and stores the value in GBK at two bytes a character, so 学生01 takes six bytes.
TEST(ProfileFile, FirstWriteCreatesFolderFileSectionAndKeyInTheAnsiCodePage) {
    platform::AnsiCodePage::Select("GBK");
    TempDir dir;
    const auto file = dir / "system" / "zuzOvuzodaz.ini";
    WriteProfileString(file, kSection, "LockUser", "学生01");
    EXPECT_EQ(ReadFile(file), "[browser_v1]\r\nLockUser=\xD1\xA7\xC9\xFA" "01\r\n");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "学生01");
}

// Names match regardless of case, so [BROWSER_V1] and "  lockuser = old  " are the target. That
// line is rewritten with the caller's spelling and no padding. The section header, the other
// section's LockUser and the LF line ends stay as they were.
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
    // Reading matches names regardless of case too.
    EXPECT_EQ(ReadProfileString(file, "other", "lockuser", ""), "other");
}

// FF FE marks UTF-16 little-endian, FE FF big-endian and EF BB BF UTF-8. The value is returned as
// UTF-8, and a write keeps the mark and the encoding.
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

// Surrounding double quotes are removed, and the spaces inside them are kept. The cut counts
// characters, not bytes: 3000 x become 2047, and 2100 GBK pairs A1 A1 become 2047 ideographic
// spaces of three UTF-8 bytes each.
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

// Whatever the write does with the CR and LF, the text after them never reads back as key x.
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
    // The write replaces LockUser only up to the lone CR, so Other still reads back afterwards.
    WriteProfileString(file, kSection, "LockUser", "tutor");
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "tutor");
    EXPECT_EQ(ReadProfileString(file, kSection, "Other", ""), "1");
}

TEST(ProfileFile, ARefusedWriteNamesTheFileAndLeavesItAlone) {
    TempDir dir;
    // The file itself stays writable; only its folder is made read-only, and that alone makes the
    // write fail.
    const auto folder = dir / "locked";
    const auto file = folder / "zuzOvuzodaz.ini";
    WriteFile(file, "[browser_v1]\nLockUser=kept\n");
    chmod(folder.c_str(), 0555);
    try {
        // Declared inside the try, so it ends before the folder is made writable again.
        test_support::PermissionChecksForRoot asAnyUser;
        WriteProfileString(file, kSection, "LockUser", "new");
        ADD_FAILURE() << "no error";
    } catch (const platform::ProfileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), WriteError(file));
    }
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "kept");
}

TEST(ProfileFile, AWriteWhereAFolderIsInTheWayIsRefused) {
    // Holds for root too: a folder cannot be made where a file stands.
    TempDir dir;
    // A plain file named system stands where the folder must go, so the folder cannot be made.
    WriteFile(dir / "system", "a file, not a folder");
    const auto file = dir / "system" / "zuzOvuzodaz.ini";
    try {
        WriteProfileString(file, kSection, "LockUser", "u");
        ADD_FAILURE() << "no error";
    } catch (const platform::ProfileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), WriteError(file));
    }
}

// Each file gets 学生 in GBK, or in UTF-16 for a marked file, and is compared byte for byte. UTF-8
// text in an unmarked file and bytes that are not GBK, a zero byte among them, stay untouched. A
// last line without an end gets the file's CRLF before the new section, and a lone CR after the
// key is kept. In UTF-16 an unpaired surrogate stays, and new lines go before a leftover odd byte.
TEST(ProfileFile, AWriteChangesOnlyTheBytesOfItsKeyWhateverTheEncoding) {
    platform::AnsiCodePage::Select("GBK");
    const struct {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"UTF-8 text in a file without a mark",
         "[other]\r\nname=\xE4\xB8\xAD\xE6\x96\x87\r\n[browser_v1]\r\nLockUser=old\r\n",
         "[other]\r\nname=\xE4\xB8\xAD\xE6\x96\x87\r\n[browser_v1]\r\nLockUser=\xD1\xA7\xC9\xFA\r\n"},
        {"bytes that are not GBK",
         Bytes("[other]\nbad=\x80\x3F\xFF\x00\x81\n[browser_v1]\nLockUser=old\n"),
         Bytes("[other]\nbad=\x80\x3F\xFF\x00\x81\n[browser_v1]\nLockUser=\xD1\xA7\xC9\xFA\n")},
        {"a new section after a last line without its end",
         "[other]\r\nname=\xE4\xB8\xAD",
         "[other]\r\nname=\xE4\xB8\xAD\r\n[browser_v1]\r\nLockUser=\xD1\xA7\xC9\xFA\r\n"},
        {"mixed line ends and a trail byte that is a bracket",
         "[browser_v1]\r\nK=\x81\x5D\nLockUser=old\r[x]\n",
         "[browser_v1]\r\nK=\x81\x5D\nLockUser=\xD1\xA7\xC9\xFA\r[x]\n"},
        {"UTF-16 with an odd last byte",
         Bytes("\xFF\xFE[\0b\0r\0o\0w\0s\0e\0r\0_\0v\0\x31\0]\0\n\0o\0=\0\x00\xD8\n\0\x41"),
         Bytes("\xFF\xFE[\0b\0r\0o\0w\0s\0e\0r\0_\0v\0\x31\0]\0\n\0"
               "L\0o\0c\0k\0U\0s\0e\0r\0=\0\x66\x5B\x1F\x75\n\0o\0=\0\x00\xD8\n\0\x41")},
        {"UTF-16 with an odd last byte after a last line without its end: new lines go before that byte",
         Bytes("\xFF\xFE[\0o\0]\0\n\0k\0=\0v\0\x41"),
         Bytes("\xFF\xFE[\0o\0]\0\n\0k\0=\0v\0\n\0[\0b\0r\0o\0w\0s\0e\0r\0_\0v\0\x31\0]\0\n\0"
               "L\0o\0c\0k\0U\0s\0e\0r\0=\0\x66\x5B\x1F\x75\n\0\x41")},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "zuzOvuzodaz.ini";
        WriteFile(file, c.before);
        WriteProfileString(file, kSection, "LockUser", "学生");
        EXPECT_EQ(ReadFile(file), c.after) << c.name;
        EXPECT_EQ(ReadProfileString(file, kSection, "LockUser", ""), "学生") << c.name;
    }
}

TEST(ProfileFile, AReadOnlyFileIsNotReplaced) {
    // Holds for root too, who could replace it through the folder.
    TempDir dir;
    const auto file = dir / "zuzOvuzodaz.ini";
    WriteFile(file, "[browser_v1]\nLockUser=kept\n");
    // Only the file is read-only; its folder stays writable.
    chmod(file.c_str(), 0444);
    try {
        WriteProfileString(file, kSection, "LockUser", "new");
        ADD_FAILURE() << "no error";
    } catch (const platform::ProfileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), WriteError(file));
    }
    EXPECT_EQ(ReadFile(file), "[browser_v1]\nLockUser=kept\n");
    struct stat info {};
    stat(file.c_str(), &info);
    // The refused write also leaves the permission bits as they were.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}
