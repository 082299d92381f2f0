// The download routines, the partial-file rule, the captions and the download
// list driven as the engine drives it, without a display.
#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "browser/downloads/UnitDownloadControl.h"
#include "browser/common/UnitFunction.h"
#include "platform/AnsiCodePage.h"
#include "tests/support/MainLoopWait.h"
#include "tests/support/UpdaterTestSupport.h"

namespace fs = std::filesystem;
using TempFolder = updater_test::TempDir;

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete on disk
// before the next line runs; an existing file is truncated.
void Touch(const fs::path& path, const std::string& content = "x") { std::ofstream(path, std::ios::binary) << content; }

// Returns false on timeout instead of hanging; the tests use it to wait for the background moves
// and removals counted by Pending().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return test_support::WaitUntil(done, std::chrono::milliseconds(timeoutMs));
}

}  // namespace

// Positions are 1-based with 0 for no match. For "." in "a.b.c" the dots are at 0-based 1 and 3,
// giving 4. For "aa" in "aaa" the overlapping match starting at 0-based 1 gives 2. An empty
// pattern yields 0.
TEST(LastPos, FindsTheLastOccurrence) {
    struct Case {
        std::u16string sub, text;
        int expected;
    };
    const Case cases[] = {
        {u"", u"abc", 0}, {u"a", u"", 0}, {u"abcd", u"abc", 0}, {u".", u"a.b.c", 4},
        {u"aa", u"aaa", 2}, {u"x", u"abc", 0}, {u"abc", u"abc", 1}, {u"A", u"a", 0},  // exact, no case folding
        {u"\u6587", u"\u6587\u4EF6\u6587", 3},  // code units, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(LastPos(c.sub, c.text), c.expected);
    // The last dot of "a.tar.gz" is at 0-based index 5, giving 6.
    EXPECT_EQ(LastPos(std::string_view("."), std::string_view("a.tar.gz")), 6);
}

TEST(GetUniqueFileName, CounterBeforeTheLastDot) {
    TempFolder dir;
    // The trailing slash lets every case form its path by plain concatenation.
    const std::string d = dir.path().string() + "/";
    struct Case {
        std::string name;
        bool check;
        std::string expected;
    };
    const Case cases[] = {
        {"report.pdf", true, "report.pdf"},          // free: unchanged
        {"report.pdf", false, "report(1).pdf"},      // not checked: always counter 1
        {"a.tar.gz", false, "a.tar(1).gz"},
        {".profile", false, "(1).profile"},
        {"README", false, "README(1)"},
    };
    // The counter goes before the last dot of the file name. With check false, counter 1 is
    // returned without looking at the disk.
    for (const auto& c : cases) EXPECT_EQ(GetUniqueFileName(d + c.name, c.check), d + c.expected) << c.name;

    Touch(d + "report.pdf");
    EXPECT_EQ(GetUniqueFileName(d + "report.pdf", true), d + "report(1).pdf");
    Touch(d + "report(1).pdf");
    EXPECT_EQ(GetUniqueFileName(d + "report.pdf", true), d + "report(2).pdf");
    EXPECT_EQ(GetUniqueFileName(d + "report.pdf", false), d + "report(1).pdf");  // taken, still counter 1
    // With report.pdf and (1) already present, this fills every counter from 1 to 99.
    for (int i = 2; i <= 99; ++i) Touch(d + "report(" + std::to_string(i) + ").pdf");
    EXPECT_EQ(GetUniqueFileName(d + "report.pdf", true), d + "report(99).pdf");  // all taken: the 99th
}

// The idle source proves pending GLib events are dispatched inside the delay, even for 0 ms.
TEST(DelayWithMessages, RunsWaitingEventsAndLastsAcrossATickWrap) {
    int ran = 0;
    g_idle_add([](gpointer n) -> gboolean { ++*static_cast<int*>(n); return G_SOURCE_REMOVE; }, &ran);
    DelayWithMessages(0);
    EXPECT_EQ(ran, 1);  // one pass even for 0

    // Starts 30 ms before the wrap and advances 5 ms a reading.
    const std::uint32_t start = 0xFFFFFFFFu - 30;
    // The injected clock starts 30 ms before the 32-bit count wraps to 0. Elapsed time is taken as
    // an unsigned difference, so the reading start+100 (the 21st) ends the delay, leaving now at
    // start+105.
    std::uint32_t now = start;
    DelayWithMessages(100, [&] {
        const std::uint32_t reading = now;
        now += 5;
        return reading;
    });
    EXPECT_EQ(static_cast<std::uint32_t>(now - start), 105u);  // ends at the reading 100 ms on, not at the wrap

    const auto began = std::chrono::steady_clock::now();
    DelayWithMessages(120);
    // Counted in whole ticks of the millisecond count: up to one tick less in real time.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(119));
}

// Everything after the last dot of the file name is replaced by "download", or ".download" is
// appended when there is no dot. Note that report.pdf and report.doc map to the same partial name.
TEST(PartialFileName, ReplacesTheExtension) {
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"/dl/report.pdf", "/dl/report.download"},   {"/dl/a.tar.gz", "/dl/a.tar.download"},
        {"/dl/README", "/dl/README.download"},       {"/d.l/README", "/d.l/README.download"},  // dots of folders do not count
        {"/dl/.profile", "/dl/.download"},           {"/dl/report.doc", "/dl/report.download"},
        {"/dl/x.download", "/dl/x.download.download"},  // never the finished file itself
        {"/dl/download", "/dl/download.download"},
    };
    for (const auto& c : cases) EXPECT_EQ(PartialFileName(c.path), c.expected);
}

// The name is cut to kMaxDownloadNameBytes bytes while keeping a ".txt" extension. Multibyte text
// is cut to (limit - 4) rounded down to a multiple of 3, so no character is split. An extension
// too long to keep is cut along with the rest of the name.
TEST(FitDownloadFileName, CutsLongNamesKeepingTheExtension) {
    const std::string a300(300, 'a');
    std::string han;  // 100 three-byte characters
    for (int i = 0; i < 100; ++i) han += "中";
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"/dl/report.pdf", "/dl/report.pdf"},
        {"/dl/" + a300 + ".txt", "/dl/" + std::string(kMaxDownloadNameBytes - 4, 'a') + ".txt"},
        {"/dl/" + a300, "/dl/" + std::string(kMaxDownloadNameBytes, 'a')},
        {"/dl/" + han + ".txt", "/dl/" + han.substr(0, (kMaxDownloadNameBytes - 4) / 3 * 3) + ".txt"},  // whole characters
        {"/dl/x." + a300, "/dl/" + ("x." + a300).substr(0, kMaxDownloadNameBytes)},  // no extension that long
    };
    for (const auto& c : cases) {
        const std::string fitted = FitDownloadFileName(c.path);
        EXPECT_EQ(fitted, c.expected) << c.path.size();
        // The partial name and the engine's names beside it fit the file system.
        EXPECT_LE(NamePart(PartialFileName(GetUniqueFileName(fitted, false))).size() + 18, 255u);
    }
}

// The server-status text carries the status code. SplitCaption keeps the leading spaces of the
// state part and returns an empty state when the caption is only the name.
TEST(DownloadTexts, FailureReasonsAndSplitCaptions) {
    using Kind = cef::DownloadFailure::Kind;
    EXPECT_EQ(FailureReasonText({Kind::Network, 0}), "连接中断");
    EXPECT_EQ(FailureReasonText({Kind::DiskFull, 0}), "磁盘已满");
    EXPECT_EQ(FailureReasonText({Kind::Disk, 0}), "无法写入文件");
    EXPECT_EQ(FailureReasonText({Kind::ServerStatus, 404}), "服务器返回错误 404");
    EXPECT_EQ(FailureReasonText({Kind::Other, 0}), "下载出错");
    EXPECT_EQ(CreateFileErrorText(ENAMETOOLONG), "文件名太长");
    EXPECT_EQ(CreateFileErrorText(ENOSPC), "磁盘已满");

    struct Case {
        std::string caption, name, state;
    };
    const Case cases[] = {
        {"  report.pdf   42%", "  report.pdf", "   42%"},
        {"  report.pdf  已取消", "  report.pdf", "  已取消"},
        {"  report.pdf", "  report.pdf", ""},
    };
    for (const auto& c : cases) {
        const TCaptionParts parts = SplitCaption(c.caption, "/dl/report.pdf");
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.state, c.state);
    }
}

// Selected before every test of this fixture and of DownloadList, which derives from it.
class Captions : public ::testing::Test {
protected:
    void SetUp() override { platform::AnsiCodePage::Select("GBK"); }
};

TEST_F(Captions, ProgressFinishedAndCancelled) {
    const std::string name = NameCaption("/dl/report.pdf", 18);
    EXPECT_EQ(name, "  report.pdf");
    struct Case {
        std::int64_t received, total;
        std::string expected;
    };
    const Case cases[] = {
        {420, 1000, "  report.pdf   42%"},
        {999, 1000, "  report.pdf   99%"},                        // truncated, never rounded up to 100
        {1000, 1000, "  report.pdf   99%"},                       // 100 only once the engine reports the end
        {1200, 1000, "  report.pdf   99%"},
        {3LL << 30, 5LL << 30, "  report.pdf   60%"},               // beyond 32 bits
        {(5LL << 30) - 1, 5LL << 30, "  report.pdf   99%"},
        {0, 0, "  report.pdf   0 B"},                               // unknown size: the bytes received
        {1536, -1, "  report.pdf   1.5 KB"},
        {3LL << 30, 0, "  report.pdf   3.0 GB"},
    };
    // The percent is received*100/total, truncated and capped at 99; for example, 999 of 1000
    // gives 99.9, shown as 99. 64-bit sizes work (3 GiB of 5 GiB gives 60). A total of 0 or below
    // shows the formatted byte count instead.
    for (const auto& c : cases) EXPECT_EQ(ProgressCaption(name, c.received, c.total), c.expected) << c.received;

    // The result is 30 characters: two spaces, 26 name characters and "..".
    EXPECT_EQ(FinishedCaption("/dl/a-very-long-file-name-of-many-bytes.pdf"), "  a-very-long-file-name-of-m..");
    EXPECT_EQ(CancelledCaption("/dl/report.pdf"), "  report.pdf  已取消");
    EXPECT_EQ(NameCaption("/dl/一二三四五六七八九十.pdf", 18), "  一二三四五六七八九..");  // whole characters only
}

// The list as the engine and the bar drive it, on real files.
class DownloadList : public Captions {
protected:
    void SetUp() override {
        Captions::SetUp();
        list = std::make_shared<TDownloadControlList>();
    }
    // Returns the new item's index, or -1 with error filled; handler receives the engine-side
    // object.
    int Add(const std::string& name, std::int64_t size, cef::CefDownloadHandlerRef& handler) {
        std::string error;
        return list->AddDownloadControlItems(handler, Path(name), size, error);
    }
    std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
    // Sums outstanding background work over all items; zero means every move or removal has
    // finished.
    int Pending() {
        int n = 0;
        for (auto& e : list->Items) n += e.PendingWorkers;
        return n;
    }

    TempFolder dir;
    std::shared_ptr<TDownloadControlList> list;
};

TEST_F(DownloadList, CompletedDownloadIsMovedToItsFinalName) {
    cef::CefDownloadHandlerRef handler;
    // Adding the item already creates the partial file, and the handler's destination is that
    // partial path.
    ASSERT_EQ(Add("report.pdf", 1000, handler), 0);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->DestinationFile(), Path("report.download"));
    EXPECT_TRUE(fs::exists(Path("report.download")));
    EXPECT_FALSE(list->AllDownloaded());

    // Without an engine, the test writes the bytes the engine would write.
    Touch(Path("report.download"), std::string(1000, 'r'));  // what the engine writes
    EXPECT_EQ(handler->WriteReceivedData(nullptr, 999), 999);
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf   99%");
    handler->WriteReceivedData(nullptr, 1);
    // The move to the final name happens in the background, so the file checks wait for Pending()
    // to reach 0.
    handler->FinishDownload();
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf");
    EXPECT_TRUE(list->AllDownloaded());
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    EXPECT_TRUE(list->CanOpen(0));
    EXPECT_EQ(fs::file_size(Path("report.pdf")), 1000u);
    EXPECT_FALSE(fs::exists(Path("report.download")));
}

TEST_F(DownloadList, CancelRefusesFurtherBlocksAndRemovesThePartialFile) {
    cef::CefDownloadHandlerRef handler;
    ASSERT_EQ(Add("report.pdf", 1000, handler), 0);
    int engineCancels = 0;
    // BreakDownload must call CancelInEngine exactly once. After that, writes return 0 and the
    // caption keeps its 10% (100 of 1000).
    handler->CancelInEngine = [&] { ++engineCancels; };
    handler->WriteReceivedData(nullptr, 100);
    list->BreakDownload(0);
    EXPECT_EQ(engineCancels, 1);
    EXPECT_EQ(handler->WriteReceivedData(nullptr, 100), 0);  // refused, caption unchanged
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf   10%");
    EXPECT_FALSE(list->IsDownloaded(0));                     // cancelling until the engine reports the end
    handler->FinishDownload();
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf  已取消");
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    EXPECT_FALSE(fs::exists(Path("report.download")));
    EXPECT_FALSE(list->CanOpen(0));
    EXPECT_FALSE(fs::exists(Path("report.pdf")));
}

// report.pdf and report.doc share a partial name, so the second download gets the counter form
// report(1).download. The final report.doc must hold its own bytes.
TEST_F(DownloadList, TwoDownloadsNeverShareAPartialFile) {
    cef::CefDownloadHandlerRef pdf, doc, again;
    ASSERT_EQ(Add("report.pdf", 10, pdf), 0);
    ASSERT_EQ(Add("report.doc", 10, doc), 1);
    EXPECT_EQ(pdf->DestinationFile(), Path("report.download"));
    EXPECT_EQ(doc->DestinationFile(), Path("report(1).download"));
    Touch(Path("report.download"), "pdf bytes");
    Touch(Path("report(1).download"), "doc bytes");
    ASSERT_EQ(Add("report.txt", 10, again), 2);  // the first two still held
    EXPECT_EQ(again->DestinationFile(), Path("report(2).download"));
    EXPECT_EQ(fs::file_size(Path("report.download")), 9u);  // untouched by the later downloads

    pdf->FinishDownload();
    doc->FinishDownload();
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    std::ifstream in(Path("report.doc"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "doc bytes");
}

// An existing final file is not overwritten: the partial file is kept and the caption names it.
TEST_F(DownloadList, FinalNameTakenMeanwhileKeepsThePartialFile) {
    cef::CefDownloadHandlerRef handler;
    ASSERT_EQ(Add("report.pdf", 4, handler), 0);
    Touch(Path("report.download"), "new!");
    Touch(Path("report.pdf"), "older");
    handler->WriteReceivedData(nullptr, 4);
    handler->FinishDownload();
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    EXPECT_EQ(fs::file_size(Path("report.pdf")), 5u);         // not overwritten
    EXPECT_EQ(fs::file_size(Path("report.download")), 4u);    // the bytes stay here
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf  已保留为report.download");
    EXPECT_FALSE(list->CanOpen(0));
}

// A missing folder yields -1 and a null handler. Items and DownloadControlHelps both stay empty,
// and the error text names the partial path.
TEST_F(DownloadList, UncreatablePartialFileAddsNothing) {
    cef::CefDownloadHandlerRef handler;
    std::string error;
    EXPECT_EQ(list->AddDownloadControlItems(handler, Path("missing/report.pdf"), 10, error), -1);
    EXPECT_FALSE(handler);
    EXPECT_TRUE(list->Items.empty());
    EXPECT_TRUE(list->DownloadControlHelps.empty());
    EXPECT_NE(error.find("missing/report.download"), std::string::npos) << error;
}

// DownloadFailed stores the reason. The later FinishDownload gives the failure caption and removes
// the partial file, leaving no final file.
TEST_F(DownloadList, EngineFailureIsNoFinishedFile) {
    cef::CefDownloadHandlerRef handler;
    ASSERT_EQ(Add("report.pdf", 100, handler), 0);
    handler->WriteReceivedData(nullptr, 10);
    handler->DownloadFailed({cef::DownloadFailure::Kind::Network, 0});
    handler->FinishDownload();
    EXPECT_EQ(list->Items[0].Caption, "  report.pdf  下载失败");
    EXPECT_EQ(list->Items[0].FailureReason, "连接中断");
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    EXPECT_FALSE(list->CanOpen(0));
    EXPECT_FALSE(fs::exists(Path("report.pdf")));
    EXPECT_FALSE(fs::exists(Path("report.download")));
}

TEST_F(DownloadList, BreakDownloadAllCancelsTheUnfinishedAndWaitsForTheirRemoval) {
    std::vector<cef::CefDownloadHandlerRef> handlers(4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Add("f" + std::to_string(i) + ".bin", 10, handlers[i]), i);
    // Finishing with no bytes written still moves f0.download to f0.bin.
    handlers[0]->FinishDownload();  // finished: left alone
    ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
    // Needs no PumpUntil: the partial files of the unfinished items are already gone when it
    // returns.
    list->BreakDownloadAll();
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(list->DownloadControlHelps[i].FBreakDown);
        EXPECT_FALSE(fs::exists(Path("f" + std::to_string(i) + ".download"))) << i;  // removed before it returns
    }
    EXPECT_FALSE(list->DownloadControlHelps[0].FBreakDown);
    EXPECT_TRUE(fs::exists(Path("f0.bin")));
}

// Resetting the list's shared_ptr leaves the handler held by the test; its writes must return 0
// from then on.
TEST_F(DownloadList, AHandlerOutlivingItsListRefusesBlocks) {
    cef::CefDownloadHandlerRef handler;
    ASSERT_EQ(Add("report.pdf", 100, handler), 0);
    list.reset();
    EXPECT_EQ(handler->WriteReceivedData(nullptr, 10), 0);
    handler->FinishDownload();  // touches nothing
}
