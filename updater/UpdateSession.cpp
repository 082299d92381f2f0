#include "updater/UpdateSession.h"

#include <glib.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <cmath>

#include "platform/AnsiCodePage.h"
#include "platform/FileReplacement.h"
#include "platform/ImageDigest.h"
#include "updater/BackgroundWork.h"
#include "updater/FileVersionText.h"
#include "updater/UpdateManifest.h"

namespace updater {
namespace {

constexpr const char* kFetchFailed = "新版本获取失败！";
constexpr const char* kNoTrustAnchor =
    "\n没有配置签名证书的信任来源（[system] trust_ca_file 或 trust_system_store），可执行文件不能替换，原文件保留。";
constexpr unsigned kCheckDelayMs = 600;
constexpr unsigned kDownloadPostDelayMs = 10;

constexpr const char* kNotListed = "未列入签名的发布索引，已跳过";
constexpr const char* kSizeDiffers = "大小与签名的发布索引不符";
constexpr const char* kHashDiffers = "SHA-256 与签名的发布索引不符";
// The start of a row's note when its file could not be written.
constexpr const char* kWriteFailed = "写入失败：";

const char* SignatureReason(platform::SignatureStatus status) {
    switch (status) {
        case platform::SignatureStatus::Trusted: return "";
        case platform::SignatureStatus::NotSigned: return "没有签名";
        case platform::SignatureStatus::Tampered: return "签名与内容不符";
        case platform::SignatureStatus::Untrusted: return "签名者不受信任";
        case platform::SignatureStatus::Expired: return "签名证书已过期或尚未生效";
        case platform::SignatureStatus::Revoked: return "签名证书已被吊销";
    }
    return "";
}

// "host:port" of an address, for the administrator's log.
std::string ServerOf(const std::string& url) {
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return url;
    std::string server = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (g_uri_get_port(uri) > 0) server += ":" + std::to_string(g_uri_get_port(uri));
    return server;
}

// One line in the journal (or on standard error) the school's administrator
// can read: which file, why, and from which server.
void LogUpdateProblem(const std::string& file, const std::string& reason, const std::string& server) {
    g_log_structured("Ostrig", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s: %s (%s)", file.c_str(), reason.c_str(),
                     server.c_str(), "VELORA_FILE", "%s", file.c_str(), "VELORA_REASON", "%s", reason.c_str(),
                     "VELORA_SERVER", "%s", server.c_str());
}

// The manifest and the index beside it are asked for where the settings say,
// never elsewhere.
platform::HttpClient::Settings ManifestClientSettings() {
    platform::HttpClient::Settings settings;
    settings.maxRedirects = 0;
    return settings;
}

std::int64_t SystemNow() { return static_cast<std::int64_t>(g_get_real_time() / G_USEC_PER_SEC); }

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value & 0xFFFFFFFFu); }


// What will be executable after the update must be a signed image that passes
// the check: every image, and anything replacing a file with an execute bit.
// A new file gets execute bits only when it passed. The digests taken while
// the file arrived (`streamed`, when there are any) spare reading it again;
// the check may still read it, so it runs off the main loop.
UpdateSession::ContentVerdict JudgeContent(const platform::StreamedImage* streamed,
                                           const std::filesystem::path& content, std::optional<unsigned> targetMode,
                                           const platform::TrustAnchors& trust) {
    const platform::ImageKind kind = streamed ? streamed->kind : platform::DetectExecutableImage(content);
    const bool image = kind != platform::ImageKind::None;
    const bool executableTarget = targetMode && (*targetMode & 0111);
    if (!image && !executableTarget) return {};
    if (!trust.Any()) return {true, kNoTrustAnchor, "没有配置签名证书的信任来源", false};
    platform::SignatureStatus status = platform::SignatureStatus::NotSigned;
    if (image)
        status = streamed ? platform::VerifyCodeSignature(*streamed, content, trust)
                          : platform::VerifyCodeSignature(content, trust);
    if (status != platform::SignatureStatus::Trusted) return {true, "", SignatureReason(status), false};
    return {false, "", "", true};
}

}  // namespace

void ProgressParts::SetTotal(std::uint32_t total) {
    if (total == total_) return;
    total_ = total;
    complete_ = 0;
}

void ProgressParts::SetComplete(std::uint32_t complete) { complete_ = std::min(complete, total_); }

int ProgressParts::Percent() const {
    if (total_ == 0) return 0;
    return static_cast<int>(std::lround(100.0 * complete_ / total_));
}

struct UpdateSession::RowDownload {
    std::string name;  // as shown in the list
    std::filesystem::path path;
    std::shared_ptr<platform::FileReplacement> replacement;
    std::optional<IndexEntry> expected;  // what the signed index lists for it
    // The digests of the content (the whole file, and what an image's
    // signature covers), taken as it arrives; with a trust anchor only.
    std::unique_ptr<platform::ImageDigestStream> digest;
    std::shared_ptr<const platform::StreamedImage> streamed;  // once it has all arrived
    std::uint64_t received = 0;
    bool tooLarge = false;  // more than the index's size arrived
};

UpdateSession::UpdateSession(UpdateOptions options, UpdateHost& host) : options_(std::move(options)), host_(host) {}

UpdateSession::~UpdateSession() {
    // Transfers first: none of their callbacks may reach a half-destroyed session.
    clHttpdl_.reset();
    manifestHttp_.reset();
    row_.reset();
}

// ---- the check ----------------------------------------------------------------
// Every step is posted to the main loop bound to the session, so that none runs
// once the session is gone.

void UpdateSession::Start() {
    Glib::signal_idle().connect_once(sigc::track_obj([this] { WMCheckUpdate(); }, *this));
}

void UpdateSession::WMCheckUpdate() {
    state_ = State::Checking;
    // What the fetch needs and the user cannot see is made ready during the
    // wait: the network modules load on a thread of their own and the client
    // is made, so that the fetch starts at once when the wait ends.
    platform::WarmUpHttp();
    manifestHttp_ = std::make_unique<platform::HttpClient>(ManifestClientSettings());
    // The window keeps painting and answering its close button meanwhile.
    Glib::signal_timeout().connect_once(sigc::track_obj([this] { FetchManifest(); }, *this), kCheckDelayMs);
}

void UpdateSession::FetchManifest() {
    if (IsCancelled()) return;
    manifestHttp_->GetText(options_.manifestUrl, [this](bool ok, const std::string& body, const std::string& error) {
        // Handled once the client has returned; it is freed first.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, ok, body, error] {
                manifestHttp_.reset();
                if (IsCancelled()) return;
                if (!ok) return CheckFailed(error);
                // With a trust anchor the release's signed index decides what may be installed.
                if (options_.trust.Any()) return FetchIndex(body);
                CheckManifest(body);
            },
            *this));
    });
}

void UpdateSession::FetchIndex(std::string manifest) {
    platform::HttpClient::Settings settings = ManifestClientSettings();
    settings.maxTextSize = kMaxIndexSize;
    manifestHttp_ = std::make_unique<platform::HttpClient>(settings);
    auto index = std::make_shared<std::optional<std::string>>();
    auto signature = std::make_shared<std::optional<std::string>>();
    auto failed = std::make_shared<std::string>();
    auto both = [this, manifest = std::move(manifest), index, signature, failed] {
        if ((!*index || !*signature) && failed->empty()) return;
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, manifest, index, signature, failed] {
                manifestHttp_.reset();
                if (IsCancelled()) return;
                if (!failed->empty()) return IndexFailed("发布索引获取失败（" + *failed + "）");
                CheckIndex(manifest, **index, **signature);
            },
            *this));
    };
    auto keep = [both, failed](std::shared_ptr<std::optional<std::string>> slot) {
        return [both, failed, slot](bool ok, const std::string& body, const std::string& error) {
            if (!failed->empty()) return;
            if (ok) *slot = body;
            else *failed = error.empty() ? "?" : error;
            both();
        };
    };
    manifestHttp_->GetText(IndexUrlBeside(options_.manifestUrl), keep(index));
    manifestHttp_->GetText(SignatureUrlBeside(options_.manifestUrl), keep(signature));
}

namespace {

// The verdict on a fetched release index: the index when it may be used, or
// why not. Reads and may write the accepted serial: it runs off the main loop.
struct IndexCheck {
    std::optional<ReleaseIndex> index;
    std::string failure;
};

IndexCheck JudgeFetchedIndex(const std::string& indexText, const std::string& signature,
                             const platform::TrustAnchors& trust, const std::filesystem::path& acceptedSerialFile,
                             std::int64_t now) {
    const platform::SignatureStatus status = platform::VerifyDetachedSignature(indexText, signature, trust);
    if (status != platform::SignatureStatus::Trusted)
        return {std::nullopt, std::string("发布索引的签名无效：") + SignatureReason(status)};
    std::string error;
    auto index = ParseReleaseIndex(indexText, error);
    if (!index) return {std::nullopt, "发布索引已损坏（" + error + "）"};
    const auto last = ReadAcceptedSerial(acceptedSerialFile);
    switch (JudgeIndex(*index, now, last)) {
        case IndexVerdict::Accepted: break;
        case IndexVerdict::Expired: return {std::nullopt, "发布索引已过期"};
        case IndexVerdict::NotYetValid: return {std::nullopt, "发布索引的制作时间在将来"};
        case IndexVerdict::Replayed:
            return {std::nullopt, "发布索引比本机已接受的旧（序号 " + std::to_string(index->serial) + " < " +
                                      std::to_string(*last) + "）"};
    }
    if ((!last || index->serial > *last) && !acceptedSerialFile.empty() &&
        !WriteAcceptedSerial(acceptedSerialFile, index->serial, error))
        return {std::nullopt, "无法记录发布索引的序号（" + error + "）"};
    return {std::move(index), ""};
}

}  // namespace

void UpdateSession::CheckIndex(const std::string& manifest, const std::string& indexText, const std::string& signature) {
    // The signature check reads the trust file and the serial is flushed to
    // disk: neither may pause the window.
    const std::int64_t now = options_.now ? options_.now() : SystemNow();
    RunInBackground<IndexCheck>(
        [indexText, signature, trust = options_.trust, serialFile = options_.acceptedSerialFile, now] {
            return JudgeFetchedIndex(indexText, signature, trust, serialFile, now);
        },
        [this, alive = std::weak_ptr<bool>(alive_), manifest](IndexCheck checked) {
            if (!alive.lock() || IsCancelled()) return;
            if (!checked.index) return IndexFailed(checked.failure);
            index_ = std::move(checked.index);
            CheckManifest(manifest);
        });
}

void UpdateSession::IndexFailed(const std::string& reason) {
    LogUpdateProblem(IndexUrlBeside(options_.manifestUrl), reason, ServerOf(options_.manifestUrl));
    state_ = State::Finished;
    host_.ShowWarning(reason + "。没有安装任何文件，原文件保留。");
    if (IsCancelled()) return;
    // As after a failed row: the browser in use is started again.
    host_.StartBrowser(false);
    Cancel();
}

void UpdateSession::CheckManifest(const std::string& body) {
    for (const std::string& line : SplitManifestLines(body)) {
        const ParsedLine parsed = ParseManifestLine(line);
        if (!parsed.entry) return CheckFailed(ListIndexError(parsed.missingField));
        const ManifestEntry& entry = *parsed.entry;
        if (!StaysInUpdateFolder(entry.name)) continue;
        const auto fullPath = FullPathOf(options_.updateFolder, entry.name);
        if (IsProtected(fullPath)) continue;
        platform::RemoveStaleReplacementsBeneath(options_.updateFolder, fullPath.lexically_relative(options_.updateFolder));
        std::error_code ec;
        const bool present = std::filesystem::is_regular_file(fullPath, ec);
        const std::string current = present ? GetFileVersionText(fullPath) : std::string();
        std::optional<IndexEntry> expected;
        std::string newVersion = entry.newVersion;
        if (index_) {
            const auto listed = index_->files.find(entry.name);
            if (listed == index_->files.end()) {
                // Shown, so that the school sees what its server offers beyond the release.
                AddUpdateItem(entry.name, entry.newVersion, current, entry.url, std::nullopt, false);
                NoteRowProblem(static_cast<int>(rows_.size()) - 1, kNotListed);
                continue;
            }
            // The signed version counts, not the one the manifest announces.
            expected = listed->second;
            newVersion = expected->version;
        }
        if (!MustFetch(present, current, newVersion)) continue;
        AddUpdateItem(entry.name, newVersion, current, entry.url, expected, true);
    }
    PostDownloadUpdate();
}

void UpdateSession::NoteRowProblem(int row, const std::string& reason) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    UpdateRow& r = rows_[static_cast<unsigned>(row)];
    r.reason = reason;
    host_.ShowRowReason(row, reason);
    LogUpdateProblem(r.name, reason, ServerOf(r.url));
}

void UpdateSession::CheckFailed(const std::string& errorText) {
    state_ = State::CheckFailed;
    host_.ShowError(errorText);
}

void UpdateSession::AddUpdateItem(const std::string& name, const std::string& newVersion,
                                  const std::string& currentVersion, const std::string& url,
                                  std::optional<IndexEntry> expected, bool listed) {
    using platform::AnsiCodePage;
    UpdateRow row;
    row.name = AnsiCodePage::ToUtf8(name);
    row.newVersion = AnsiCodePage::ToUtf8(newVersion);
    row.currentVersion = currentVersion;
    row.url = AnsiCodePage::ToUtf8(url);
    row.path = FullPathOf(options_.updateFolder, name);
    row.relative = row.path.lexically_relative(options_.updateFolder);
    row.expected = std::move(expected);
    row.listed = listed;
    rows_.push_back(row);
    host_.ShowRow(rows_.back());
}

bool UpdateSession::IsProtected(const std::filesystem::path& fullPath) const {
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(fullPath, ec);
    for (const auto& file : options_.protectedFiles) {
        if (file.empty()) continue;
        std::error_code fileEc;
        if (std::filesystem::weakly_canonical(file, fileEc) == target && !ec && !fileEc) return true;
        if (std::filesystem::equivalent(file, fullPath, fileEc) && !fileEc) return true;
    }
    return false;
}

void UpdateSession::PostDownloadUpdate() {
    Glib::signal_timeout().connect_once(sigc::track_obj(
                                            [this] {
                                                if (!IsCancelled()) WMDownloadUpdate();
                                            },
                                            *this),
                                        kDownloadPostDelayMs);
}

// ---- the close ------------------------------------------------------------------

void UpdateSession::Cancel() {
    cancelled_ = true;
    // A download in progress may still complete and be written; the loop ends
    // the program after it, or the grace time drops it and keeps the old file.
    if (state_ == State::Downloading) {
        host_.ShowProgressText(kCancellingText);
        Glib::signal_timeout().connect_once(sigc::track_obj([this] { CloseGraceEnded(); }, *this),
                                            options_.closeGraceMs);
        return;
    }
    host_.Ended();
}

void UpdateSession::CloseGraceEnded() {
    if (state_ != State::Downloading) return;
    if (clHttpdl_) clHttpdl_->CancelAll();
    row_.reset();  // the unfinished content goes; the old file stays
    FinishDownloads();
}

// ---- the download loop ----------------------------------------------------------

void UpdateSession::WMDownloadUpdate() {
    if (rows_.empty()) {
        state_ = State::UpToDate;
        host_.ShowUpToDate();
        return;
    }
    state_ = State::Downloading;
    platform::HttpClient::Settings settings;
    settings.userAgent = options_.userAgent;
    settings.cookies = true;
    settings.maxBodySize = options_.maxFileBytes;
    clHttpdl_ = std::make_unique<platform::HttpClient>(settings);
    rowIndex_ = 0;
    DownloadRow();
}

void UpdateSession::DownloadRow() {
    if (IsCancelled() || rowIndex_ >= static_cast<int>(rows_.size())) return FinishDownloads();
    const UpdateRow& row = rows_[static_cast<unsigned>(rowIndex_)];
    if (index_ && !row.listed) return NextRow();  // not in the signed index: skipped
    progress_.SetComplete(0);
    ShowProgress();

    row_ = std::make_unique<RowDownload>();
    row_->name = row.name;
    row_->path = row.path;
    row_->expected = index_ ? row.expected : std::nullopt;
    if (options_.trust.Any() || row_->expected) row_->digest = std::make_unique<platform::ImageDigestStream>();
    RowDownload* current = row_.get();
    const std::filesystem::path base = options_.updateFolder, inside = row.relative;
    clHttpdl_->Get(
        row.url,
        [current, base, inside](const char* data, std::size_t size, std::string& error) {
            // The index's size bounds the transfer; the digests are taken as the bytes pass.
            current->received += size;
            if (current->expected && current->received > current->expected->size) {
                current->tooLarge = true;
                error = kSizeDiffers;
                return false;
            }
            if (current->digest) current->digest->Update(data, size);
            if (!current->replacement)
                current->replacement = platform::FileReplacement::BeginBeneath(base, inside, error);
            // Written by the replacement's own thread: the main loop only copies.
            return current->replacement && current->replacement->Queue(data, size, error);
        },
        [this](std::uint64_t proceed, std::uint64_t total) { ReceiveProgress(proceed, total); },
        [this](platform::HttpClient::Outcome outcome, const std::string& error) {
            // Handled once the transfer has let go of its state.
            Glib::signal_idle().connect_once(
                sigc::track_obj([this, outcome, error] { RowDone(outcome, error); }, *this));
        },
        // While the disk is behind, the next read waits for it.
        platform::HttpClient::Pacing{
            [current] { return current->replacement && current->replacement->QueueFull(); },
            [current](std::function<void()> resume) { current->replacement->WhenQueueDrained(std::move(resume)); }});
}

void UpdateSession::RowDone(platform::HttpClient::Outcome outcome, const std::string& transferError) {
    if (!row_) return;  // dropped by the end of the close grace time
    std::shared_ptr<RowDownload> done = std::move(row_);
    const int rowIndex = rowIndex_;
    if (done->digest && outcome == platform::HttpClient::Outcome::Done)
        done->streamed = std::make_shared<platform::StreamedImage>(done->digest->Finish());
    done->digest.reset();  // its window of the file's end is no longer needed
    // The previous row's failure, if any, is reported before this row's.
    AfterPendingCommit([this, done, outcome, rowIndex, why = transferError] {
        const std::string bareName = done->name + kFetchFailed;
        const std::string fullPath = done->path.string() + kFetchFailed;
        std::string indexProblem;
        if (done->tooLarge) indexProblem = kSizeDiffers;
        else if (done->expected && outcome == platform::HttpClient::Outcome::Done && done->received != done->expected->size)
            indexProblem = kSizeDiffers;
        else if (done->expected && outcome == platform::HttpClient::Outcome::Done &&
                 (!done->streamed || done->streamed->fileSha256 != done->expected->sha256))
            indexProblem = kHashDiffers;
        if (!indexProblem.empty()) {
            done->replacement.reset();  // the old file stays
            NoteRowProblem(rowIndex, indexProblem);
            host_.ShowWarning(bareName);
        } else if (outcome == platform::HttpClient::Outcome::TransferFailed) {
            NoteRowProblem(rowIndex, "下载失败：" + why);
            host_.ShowWarning(bareName);
        } else if (outcome == platform::HttpClient::Outcome::WriteFailed) {
            NoteRowProblem(rowIndex, kWriteFailed + why);
            host_.ShowWarning(fullPath);
        } else if (done->replacement) {  // an empty answer is neither written nor reported
            return CheckDownloaded(done, rowIndex);
        }
        NextRow();
    });
}

void UpdateSession::CheckDownloaded(std::shared_ptr<RowDownload> done, int rowIndex) {
    // Checked, flushed and renamed on a thread of its own while the next file
    // downloads; its verdict is reported before the next row's.
    std::shared_ptr<platform::FileReplacement> replacement = std::move(done->replacement);
    pending_ = PendingCommit{done->name, done->path.string(), rowIndex, std::nullopt, nullptr};
    RunInBackground<PutInPlace>(
        [replacement, streamed = done->streamed, trust = options_.trust] {
            PutInPlace result;
            // The content is judged and put in place once all of it is on disk.
            if (!replacement->FinishQueue(result.writeError)) return result;
            result.verdict = JudgeContent(streamed.get(), replacement->ContentPath(), replacement->TargetMode(), trust);
            std::string error;
            result.committed = !result.verdict.refused && replacement->Commit(result.verdict.verifiedImage, error);
            return result;
        },
        [this, alive = std::weak_ptr<bool>(alive_)](PutInPlace result) {
            if (alive.lock()) PutInPlaceEnded(std::move(result));
        });
    NextRow();
}

void UpdateSession::PutInPlaceEnded(PutInPlace result) {
    if (!pending_) return;
    pending_->result = std::move(result);
    if (auto next = std::move(pending_->waiting)) AfterPendingCommit(std::move(next));
}

void UpdateSession::AfterPendingCommit(std::function<void()> next) {
    if (pending_ && !pending_->result) {
        // PutInPlaceEnded runs it. A second waiter (the end of the close grace
        // time behind a finished row) runs after the first, and after whatever
        // the first has put in place meanwhile.
        if (auto first = std::move(pending_->waiting))
            next = [this, first = std::move(first), second = std::move(next)]() mutable {
                first();
                AfterPendingCommit(std::move(second));
            };
        pending_->waiting = std::move(next);
        return;
    }
    if (pending_) {
        PendingCommit finished = std::move(*pending_);
        pending_.reset();
        const PutInPlace& result = *finished.result;
        if (result.verdict.refused) {
            NoteRowProblem(finished.row, result.verdict.reason);
            host_.ShowWarning(finished.name + kFetchFailed + result.verdict.boxSuffix);
        } else if (!result.committed) {
            if (!result.writeError.empty()) NoteRowProblem(finished.row, kWriteFailed + result.writeError);
            host_.ShowWarning(finished.path + kFetchFailed);
        }
    }
    next();
}

void UpdateSession::NextRow() {
    ++rowIndex_;
    Glib::signal_idle().connect_once(sigc::track_obj([this] { DownloadRow(); }, *this));
}

void UpdateSession::FinishDownloads() {
    if (state_ != State::Downloading || finishing_) return;  // already ending (the close grace time ran out)
    finishing_ = true;
    clHttpdl_.reset();
    // The last file must be in place before the program is started.
    AfterPendingCommit([this] { EndDownloads(); });
}

void UpdateSession::EndDownloads() {
    if (IsCancelled()) {
        state_ = State::Cancelled;
        host_.Ended();
        return;
    }
    state_ = State::Finished;
    host_.StartBrowser(true);
    Cancel();  // marks the end and asks the application to end
}

void UpdateSession::ReceiveProgress(std::uint64_t bytesProceed, std::uint64_t totalBytes) {
    const std::uint32_t total = Low32(totalBytes);
    if (total != progress_.Total()) {
        progress_.SetTotal(total);
        host_.ShowProgress(0, "0%");
    }
    progress_.SetComplete(Low32(bytesProceed));
    ShowProgress();
}

void UpdateSession::ShowProgress() {
    if (progress_.Total() == 0) return;
    const double fraction = static_cast<double>(progress_.Complete()) / progress_.Total();
    host_.ShowProgress(fraction, IsCancelled() ? std::string(kCancellingText) : std::to_string(progress_.Percent()) + "%");
}

}  // namespace updater
