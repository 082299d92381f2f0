#include "updater/mainFormUnit.h"

#include <glib.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <cmath>

#include "platform/AnsiCodePage.h"
#include "platform/CodeSignature.h"
#include "platform/Dialogs.h"
#include "platform/FileReplacement.h"
#include "updater/BrowserNotice.h"
#include "updater/FileVersionText.h"
#include "updater/UpdateManifest.h"

extern "C" GResource* ostrig_core_get_resource(void);

namespace updater {
namespace {

constexpr const char* kResourcePath = "/cn/kelvane/Ostrig/";
constexpr const char* kFetchFailed = "新版本获取失败！";
constexpr const char* kNoTrustAnchor =
    "\n没有配置签名证书的信任来源（[system] trust_ca_file 或 trust_system_store），可执行文件不能替换，原文件保留。";
constexpr unsigned kCheckDelayMs = 600;
constexpr unsigned kDownloadPostDelayMs = 10;

enum Column { kIcon, kName, kNewVersion, kCurrentVersion, kUrl, kPath, kRelative, kReason };

constexpr const char* kNotListed = "未列入签名的发布索引，已跳过";
constexpr const char* kSizeDiffers = "大小与签名的发布索引不符";
constexpr const char* kHashDiffers = "SHA-256 与签名的发布索引不符";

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
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return url;
    std::string server = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (g_uri_get_port(uri) > 0) server += ":" + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
    return server;
}

// One line in the journal (or on standard error) the school's administrator
// can read: which file, why, and from which server.
void LogUpdateProblem(const std::string& file, const std::string& reason, const std::string& server) {
    g_log_structured("Ostrig", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s: %s (%s)", file.c_str(), reason.c_str(),
                     server.c_str(), "VELORA_FILE", "%s", file.c_str(), "VELORA_REASON", "%s", reason.c_str(),
                     "VELORA_SERVER", "%s", server.c_str());
}

std::int64_t SystemNow() { return static_cast<std::int64_t>(g_get_real_time() / G_USEC_PER_SEC); }

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value & 0xFFFFFFFFu); }

std::optional<Gdk::WindowEdge> EdgeOf(int hit) {
    switch (hit) {
        case HTTOPLEFT: return Gdk::WINDOW_EDGE_NORTH_WEST;
        case HTTOP: return Gdk::WINDOW_EDGE_NORTH;
        case HTTOPRIGHT: return Gdk::WINDOW_EDGE_NORTH_EAST;
        case HTLEFT: return Gdk::WINDOW_EDGE_WEST;
        case HTRIGHT: return Gdk::WINDOW_EDGE_EAST;
        case HTBOTTOMLEFT: return Gdk::WINDOW_EDGE_SOUTH_WEST;
        case HTBOTTOM: return Gdk::WINDOW_EDGE_SOUTH;
        case HTBOTTOMRIGHT: return Gdk::WINDOW_EDGE_SOUTH_EAST;
        default: return std::nullopt;
    }
}

const char* CursorOf(int hit) {
    switch (hit) {
        case HTTOPLEFT: return "nw-resize";
        case HTTOP: return "n-resize";
        case HTTOPRIGHT: return "ne-resize";
        case HTLEFT: return "w-resize";
        case HTRIGHT: return "e-resize";
        case HTBOTTOMLEFT: return "sw-resize";
        case HTBOTTOM: return "s-resize";
        case HTBOTTOMRIGHT: return "se-resize";
        default: return "pointer";
    }
}

template <typename T>
T* FindWidget(const Glib::RefPtr<Gtk::Builder>& builder, const char* name) {
    T* widget = nullptr;
    builder->get_widget(name, widget);
    return widget;
}

}  // namespace

// ---- plain rules --------------------------------------------------------------

int BorderHitTest(int x, int y, int w, int h) {
    struct Rect {
        int left, top, right, bottom, result;
    };
    const Rect rects[] = {
        {0, 0, 5, 5, HTTOPLEFT},          {w - 5, h - 5, w, h, HTBOTTOMRIGHT}, {w - 5, 0, w, 5, HTTOPRIGHT},
        {0, h - 5, 5, h, HTBOTTOMLEFT},   {5, 0, w - 5, 5, HTTOP},             {0, 5, 5, h - 5, HTLEFT},
        {w - 5, 5, w, h - 5, HTRIGHT},    {5, h - 5, w - 5, h, HTBOTTOM},
    };
    for (const auto& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return r.result;
    return HTNOWHERE;
}

StripPlaces ShadowStripPlaces(int left, int top, int width, int height, int shadowSize) {
    return {{left + width, top + shadowSize, shadowSize, height},
            {left + shadowSize, top + height, width - shadowSize, shadowSize}};
}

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

std::string ErrorBoxText(std::string text) {
    if (text.empty()) return text;
    // The code of a multi-byte character's last byte is above '.', as the character's is.
    if (static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

// ---- the window -----------------------------------------------------------------

struct TMainForm::RowDownload {
    std::string name;  // as shown in the list
    std::filesystem::path path;
    std::unique_ptr<platform::FileReplacement> replacement;
    std::optional<IndexEntry> expected;  // what the signed index lists for it
    Sha256Stream hash;                   // of the content, as it arrives
    std::uint64_t received = 0;
    bool tooLarge = false;  // more than the index's size arrived
};

std::unique_ptr<TMainForm> TMainForm::Create(Options options) {
    ostrig_core_get_resource();  // links the compiled-in form description and pictures
    static bool styled = false;
    if (!styled) {
        auto css = Gtk::CssProvider::create();
        css->load_from_resource(std::string(kResourcePath) + "mainFormUnit.css");
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        styled = true;
    }
    auto builder = Gtk::Builder::create_from_resource(std::string(kResourcePath) + "mainFormUnit.ui");
    TMainForm* form = nullptr;
    builder->get_widget_derived("MainForm", form);
    std::unique_ptr<TMainForm> owned(form);
    owned->options_ = std::move(options);
    owned->FormCreate();
    return owned;
}

TMainForm::TMainForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), builder_(builder) {
    listModel_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder->get_object("ListModel"));
    rzSeparator1_ = FindWidget<Gtk::DrawingArea>(builder, "RzSeparator1");
    controls_ = FindWidget<Gtk::Fixed>(builder, "Controls");
    buttonClose_ = FindWidget<Gtk::Button>(builder, "ButtonClose");
    speedButton1_ = FindWidget<Gtk::Button>(builder, "SpeedButton1");
    labelTitle_ = FindWidget<Gtk::Label>(builder, "LabelTitle");
    panelInfo_ = FindWidget<Gtk::Widget>(builder, "PanelInfo");
    panelInfoRight_ = FindWidget<Gtk::Widget>(builder, "PanelInfoRight");
    panelInfoBottom_ = FindWidget<Gtk::Widget>(builder, "PanelInfoBottom");
    progressBar_ = FindWidget<Gtk::ProgressBar>(builder, "ProgressBar");
    progressText_ = FindWidget<Gtk::Label>(builder, "ProgressText");

    // The controls lie in an overlay window above the background over the whole
    // client area; clicks that hit no control arrive at that window and act as
    // on the background, the drag surface. (A pass-through overlay would hand
    // them down, but GDK then finds no window for the controls nested in the
    // list panel, and "关 闭" would never see a pointer click.)
    auto* client = FindWidget<Gtk::Overlay>(builder, "Client");
    for (Gtk::Widget* surface : {static_cast<Gtk::Widget*>(rzSeparator1_), static_cast<Gtk::Widget*>(client)}) {
        surface->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK);
        surface->signal_button_press_event().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1MouseDown));
        surface->signal_motion_notify_event().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1MouseMove));
    }
    // Both close buttons show the hand cursor, as the form gives them.
    for (Gtk::Button* button : {buttonClose_, speedButton1_})
        button->signal_realize().connect([this, button] {
            if (auto window = button->get_event_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
        });
    rzSeparator1_->signal_draw().connect(sigc::mem_fun(*this, &TMainForm::RzSeparator1Draw));
    controls_->signal_size_allocate().connect(sigc::mem_fun(*this, &TMainForm::PlaceCloseButton));
    buttonClose_->signal_clicked().connect(sigc::mem_fun(*this, &TMainForm::ButtonCloseClick));
    speedButton1_->signal_clicked().connect(sigc::mem_fun(*this, &TMainForm::SpeedButton1Click));
    signal_configure_event().connect(sigc::mem_fun(*this, &TMainForm::OnConfigure), false);
    // A close request from the desktop acts as the close button does.
    signal_delete_event().connect([this](GdkEventAny*) {
        ButtonCloseClick();
        return true;
    });
}

TMainForm::~TMainForm() {
    // Transfers first: none of their callbacks may reach a half-destroyed window.
    clHttpdl_.reset();
    manifestHttp_.reset();
    row_.reset();
}

void TMainForm::FormCreate() {
    set_icon(Gdk::Pixbuf::create_from_resource(std::string(kResourcePath) + "ostrig.svg"));
    set_title(kApplicationTitle);
    labelTitle_->set_text(kApplicationTitle);
    PostCheckUpdate();
    fShadowSize_ = 5;
    shadowRight_ = std::make_unique<TShadowForm>(*this);
    shadowRight_->resize(fShadowSize_, 1);
    shadowBottom_ = std::make_unique<TShadowForm>(*this);
    shadowBottom_->resize(1, fShadowSize_);
    FormResize();
}

void TMainForm::FormResize() {
    int left = 0, top = 0, width = 0, height = 0;
    get_position(left, top);
    get_size(width, height);
    const StripPlaces places = ShadowStripPlaces(left, top, width, height, fShadowSize_);
    for (auto [strip, place] : {std::pair{shadowRight_.get(), places.right}, std::pair{shadowBottom_.get(), places.bottom}}) {
        strip->resize(place.width, place.height);
        strip->move(place.x, place.y);
        strip->show();
    }
}

bool TMainForm::OnConfigure(GdkEventConfigure*) {
    if (shadowRight_ && shadowRight_->get_visible()) FormResize();
    return false;
}

void TMainForm::PlaceCloseButton(Gtk::Allocation& allocation) {
    // Anchored to the top right corner.
    const int x = allocation.get_width() - (577 - 550);
    if (controls_->child_property_x(*buttonClose_) != x) controls_->move(*buttonClose_, x, 4);
}

bool TMainForm::RzSeparator1Draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = rzSeparator1_->get_allocated_width(), h = rzSeparator1_->get_allocated_height();
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    gradient->add_color_stop_rgb(0.0, 1.0, 1.0, 1.0);
    gradient->add_color_stop_rgb(1.0, 0xBE / 255.0, 0xD9 / 255.0, 0xF5 / 255.0);
    cr->set_source(gradient);
    cr->paint();
    return true;
}

bool TMainForm::RzSeparator1MouseDown(GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return false;
    const int hit = BorderHitTest(static_cast<int>(event->x), static_cast<int>(event->y), get_allocated_width(),
                                  get_allocated_height());
    const int rootX = static_cast<int>(event->x_root), rootY = static_cast<int>(event->y_root);
    if (auto edge = EdgeOf(hit))
        begin_resize_drag(*edge, static_cast<int>(event->button), rootX, rootY, event->time);
    else
        begin_move_drag(static_cast<int>(event->button), rootX, rootY, event->time);
    return true;
}

bool TMainForm::RzSeparator1MouseMove(GdkEventMotion* event) {
    const int hit = BorderHitTest(static_cast<int>(event->x), static_cast<int>(event->y), get_allocated_width(),
                                  get_allocated_height());
    if (event->window) gdk_window_set_cursor(event->window, Gdk::Cursor::create(get_display(), CursorOf(hit))->gobj());
    return false;
}

void TMainForm::ButtonCloseClick() {
    cancelled_ = true;
    // A download in progress may still complete and be written; the loop ends
    // the program after it, or the grace time drops it and keeps the old file.
    if (state_ == State::Downloading) {
        ShowCancelling();
        Glib::signal_timeout().connect_once(sigc::track_obj([this] { CloseGraceEnded(); }, *this),
                                            options_.closeGraceMs);
        return;
    }
    if (options_.quit) options_.quit();
}

// The close may wait for the file in progress: the pupil sees at once that it was heard.
void TMainForm::ShowCancelling() { progressText_->set_text(kCancellingText); }

void TMainForm::CloseGraceEnded() {
    if (state_ != State::Downloading) return;
    if (clHttpdl_) clHttpdl_->CancelAll();
    row_.reset();  // the unfinished content goes; the old file stays
    FinishDownloads();
}

void TMainForm::SpeedButton1Click() { ButtonCloseClick(); }

bool TMainForm::InfoPanelShown() const {
    return panelInfo_->get_visible() && panelInfoRight_->get_visible() && panelInfoBottom_->get_visible();
}

// ---- the check ----------------------------------------------------------------
// Every step is posted to the main loop bound to the window, so that none runs
// once the window is gone.

void TMainForm::PostCheckUpdate() { Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TMainForm::WMCheckUpdate)); }

void TMainForm::WMCheckUpdate() {
    state_ = State::Checking;
    // The window keeps painting and answering its close button meanwhile.
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &TMainForm::FetchManifest), kCheckDelayMs);
}

void TMainForm::FetchManifest() {
    if (IsCancelled()) return;
    platform::HttpClient::Settings settings;
    settings.maxRedirects = 0;
    manifestHttp_ = std::make_unique<platform::HttpClient>(settings);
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

void TMainForm::FetchIndex(std::string manifest) {
    platform::HttpClient::Settings settings;
    settings.maxRedirects = 0;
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

void TMainForm::CheckIndex(const std::string& manifest, const std::string& indexText, const std::string& signature) {
    const platform::SignatureStatus status = platform::VerifyDetachedSignature(indexText, signature, options_.trust);
    if (status != platform::SignatureStatus::Trusted)
        return IndexFailed(std::string("发布索引的签名无效：") + SignatureReason(status));
    std::string error;
    auto index = ParseReleaseIndex(indexText, error);
    if (!index) return IndexFailed("发布索引已损坏（" + error + "）");
    const auto last = ReadAcceptedSerial(options_.acceptedSerialFile);
    const std::int64_t now = options_.now ? options_.now() : SystemNow();
    switch (JudgeIndex(*index, now, last)) {
        case IndexVerdict::Accepted: break;
        case IndexVerdict::Expired: return IndexFailed("发布索引已过期");
        case IndexVerdict::NotYetValid: return IndexFailed("发布索引的制作时间在将来");
        case IndexVerdict::Replayed:
            return IndexFailed("发布索引比本机已接受的旧（序号 " + std::to_string(index->serial) + " < " +
                               std::to_string(*last) + "）");
    }
    if ((!last || index->serial > *last) && !options_.acceptedSerialFile.empty() &&
        !WriteAcceptedSerial(options_.acceptedSerialFile, index->serial, error))
        return IndexFailed("无法记录发布索引的序号（" + error + "）");
    index_ = std::move(index);
    CheckManifest(manifest);
}

void TMainForm::IndexFailed(const std::string& reason) {
    LogUpdateProblem(IndexUrlBeside(options_.manifestUrl), reason, ServerOf(options_.manifestUrl));
    state_ = State::Finished;
    platform::ShowMessageBox(this, {kApplicationTitle, reason + "。没有安装任何文件，原文件保留。",
                                    platform::BoxIcon::Warning, platform::BoxButtons::Ok});
    if (IsCancelled()) return;
    // As after a failed row: the browser in use is started again.
    StartProgram();
    ButtonCloseClick();
}

void TMainForm::CheckManifest(const std::string& body) {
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
                AddUpdateItem(entry.name, entry.newVersion, current, entry.url);
                rowExpected_.push_back(std::nullopt);
                NoteRowProblem(static_cast<int>(rowExpected_.size()) - 1, kNotListed);
                continue;
            }
            // The signed version counts, not the one the manifest announces.
            expected = listed->second;
            newVersion = expected->version;
        }
        if (!MustFetch(present, current, newVersion)) continue;
        AddUpdateItem(entry.name, newVersion, current, entry.url);
        rowExpected_.push_back(expected);
    }
    PostDownloadUpdate();
}

void TMainForm::NoteRowProblem(int row, const std::string& reason) {
    const auto rows = listModel_->children();
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    Gtk::TreeRow r = rows[static_cast<unsigned>(row)];
    Glib::ustring name, url;
    r.get_value(kName, name);
    r.get_value(kUrl, url);
    r.set_value(kReason, Glib::ustring(reason));
    LogUpdateProblem(name.raw(), reason, ServerOf(url.raw()));
}

std::string TMainForm::RowReason(int row) const {
    const auto rows = listModel_->children();
    if (row < 0 || row >= static_cast<int>(rows.size())) return {};
    Glib::ustring reason;
    rows[static_cast<unsigned>(row)].get_value(kReason, reason);
    return reason.raw();
}

void TMainForm::CheckFailed(const std::string& errorText) {
    state_ = State::CheckFailed;
    platform::ShowMessageBox(this, {kApplicationTitle, ErrorBoxText(errorText), platform::BoxIcon::Error,
                                    platform::BoxButtons::Ok});
}

void TMainForm::AddUpdateItem(const std::string& name, const std::string& newVersion,
                              const std::string& currentVersion, const std::string& url) {
    using platform::AnsiCodePage;
    const std::string shownName = AnsiCodePage::ToUtf8(name);
    // The icon of the file type, from the name alone: no file is made for it.
    bool uncertain = false;
    const std::string type = Gio::content_type_guess(shownName, nullptr, 0, uncertain);
    Gtk::TreeRow row = *listModel_->append();
    // Set through GTK itself: glibmm's value of a RefPtr to an interface
    // (Gio::Icon) keeps a reference of its own that is never given back.
    GIcon* icon = g_content_type_get_icon(type.c_str());
    gtk_list_store_set(listModel_->gobj(), row.gobj(), kIcon, icon, -1);
    g_object_unref(icon);
    row.set_value(kName, Glib::ustring(shownName));
    row.set_value(kNewVersion, Glib::ustring(AnsiCodePage::ToUtf8(newVersion)));
    row.set_value(kCurrentVersion, Glib::ustring(currentVersion));
    row.set_value(kUrl, Glib::ustring(AnsiCodePage::ToUtf8(url)));
    const auto fullPath = FullPathOf(options_.updateFolder, name);
    row.set_value(kPath, Glib::ustring(fullPath.string()));
    row.set_value(kRelative, Glib::ustring(fullPath.lexically_relative(options_.updateFolder).string()));
}

bool TMainForm::IsProtected(const std::filesystem::path& fullPath) const {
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

void TMainForm::PostDownloadUpdate() {
    Glib::signal_timeout().connect_once(sigc::track_obj(
                                            [this] {
                                                if (!IsCancelled()) WMDownloadUpdate();
                                            },
                                            *this),
                                        kDownloadPostDelayMs);
}

// ---- the download loop ----------------------------------------------------------

void TMainForm::WMDownloadUpdate() {
    if (listModel_->children().empty()) {
        state_ = State::UpToDate;
        for (Gtk::Widget* panel : {panelInfo_, panelInfoRight_, panelInfoBottom_}) panel->show();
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

void TMainForm::DownloadRow() {
    const auto rows = listModel_->children();
    if (IsCancelled() || rowIndex_ >= static_cast<int>(rows.size())) return FinishDownloads();
    const bool signedRelease = index_.has_value();
    const std::optional<IndexEntry> expected =
        signedRelease && rowIndex_ < static_cast<int>(rowExpected_.size()) ? rowExpected_[static_cast<unsigned>(rowIndex_)]
                                                                           : std::nullopt;
    if (signedRelease && !expected) return NextRow();  // not in the signed index: skipped
    const Gtk::TreeRow row = rows[static_cast<unsigned>(rowIndex_)];
    Glib::ustring url, name, path, relative;
    row.get_value(kUrl, url);
    row.get_value(kName, name);
    row.get_value(kPath, path);
    row.get_value(kRelative, relative);
    progress_.SetComplete(0);
    ShowProgress();

    row_ = std::make_unique<RowDownload>();
    row_->name = name;
    row_->path = std::filesystem::path(path.raw());
    row_->expected = expected;
    RowDownload* current = row_.get();
    const std::filesystem::path base = options_.updateFolder, inside = relative.raw();
    clHttpdl_->Get(
        url,
        [current, base, inside](const char* data, std::size_t size, std::string& error) {
            // The index's size bounds the transfer; the hash is taken as the bytes pass.
            current->received += size;
            if (current->expected && current->received > current->expected->size) {
                current->tooLarge = true;
                error = kSizeDiffers;
                return false;
            }
            if (current->expected) current->hash.Update(data, size);
            if (!current->replacement)
                current->replacement = platform::FileReplacement::BeginBeneath(base, inside, error);
            return current->replacement && current->replacement->Write(data, size, error);
        },
        [this](std::uint64_t proceed, std::uint64_t total) { clHttpdlReceiveProgress(proceed, total); },
        [this](platform::HttpClient::Outcome outcome, const std::string& error) {
            // Handled once the transfer has let go of its state.
            Glib::signal_idle().connect_once(
                sigc::track_obj([this, outcome, error] { RowDone(outcome, error); }, *this));
        });
}

void TMainForm::RowDone(platform::HttpClient::Outcome outcome, const std::string& transferError) {
    if (!row_) return;  // dropped by the end of the close grace time
    std::shared_ptr<RowDownload> done = std::move(row_);
    const int rowIndex = rowIndex_;
    // The previous row's failure, if any, is reported before this row's.
    AfterPendingCommit([this, done, outcome, rowIndex, why = transferError] {
        const std::string bareName = done->name + kFetchFailed;
        const std::string fullPath = done->path.string() + kFetchFailed;
        std::string indexProblem;
        if (done->tooLarge) indexProblem = kSizeDiffers;
        else if (done->expected && outcome == platform::HttpClient::Outcome::Done && done->received != done->expected->size)
            indexProblem = kSizeDiffers;
        else if (done->expected && outcome == platform::HttpClient::Outcome::Done && done->hash.HexDigest() != done->expected->sha256)
            indexProblem = kHashDiffers;
        if (!indexProblem.empty()) {
            done->replacement.reset();  // the old file stays
            NoteRowProblem(rowIndex, indexProblem);
            ReportRowFailure(bareName);
        } else if (outcome == platform::HttpClient::Outcome::TransferFailed) {
            NoteRowProblem(rowIndex, "下载失败：" + why);
            ReportRowFailure(bareName);
        } else if (outcome == platform::HttpClient::Outcome::WriteFailed) {
            NoteRowProblem(rowIndex, "写入失败：" + why);
            ReportRowFailure(fullPath);
        } else if (done->replacement) {  // an empty answer is neither written nor reported
            bool verifiedImage = false;
            std::string reason;
            if (auto refusal = RefusalOf(done->replacement->ContentPath(), done->replacement->TargetMode(), verifiedImage, reason)) {
                NoteRowProblem(rowIndex, reason);
                ReportRowFailure(bareName + *refusal);
            } else {
                // Flushed, then renamed, while the next file downloads.
                std::shared_ptr<platform::FileReplacement> replacement = std::move(done->replacement);
                pending_ = PendingCommit{fullPath, std::async(std::launch::async, [replacement, verifiedImage] {
                                             std::string error;
                                             return replacement->Commit(verifiedImage, error);
                                         })};
            }
        }
        NextRow();
    });
}

void TMainForm::AfterPendingCommit(std::function<void()> next) {
    if (pending_ && pending_->committed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        Glib::signal_timeout().connect_once(
            sigc::track_obj([this, next = std::move(next)]() mutable { AfterPendingCommit(std::move(next)); }, *this), 5);
        return;
    }
    if (pending_) {
        PendingCommit finished = std::move(*pending_);
        pending_.reset();
        if (!finished.committed.get()) ReportRowFailure(finished.failureText);
    }
    next();
}

std::optional<std::string> TMainForm::RefusalOf(const std::filesystem::path& content,
                                                std::optional<unsigned> targetMode, bool& verifiedImage,
                                                std::string& reason) {
    // What will be executable after the update must be a signed image that
    // passes the check: every image, and anything replacing a file with an
    // execute bit. A new file gets execute bits only when it passed.
    const bool image = platform::DetectExecutableImage(content) != platform::ImageKind::None;
    const bool executableTarget = targetMode && (*targetMode & 0111);
    if (!image && !executableTarget) return std::nullopt;
    if (!options_.trust.Any()) {
        reason = "没有配置签名证书的信任来源";
        return std::string(kNoTrustAnchor);
    }
    const platform::SignatureStatus status =
        image ? platform::VerifyCodeSignature(content, options_.trust) : platform::SignatureStatus::NotSigned;
    if (status != platform::SignatureStatus::Trusted) {
        reason = SignatureReason(status);
        return std::string();
    }
    verifiedImage = true;
    return std::nullopt;
}

void TMainForm::ReportRowFailure(const std::string& text) {
    platform::ShowMessageBox(this, {kApplicationTitle, text, platform::BoxIcon::Warning, platform::BoxButtons::Ok});
}

void TMainForm::NextRow() {
    ++rowIndex_;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TMainForm::DownloadRow));
}

void TMainForm::FinishDownloads() {
    if (state_ != State::Downloading || finishing_) return;  // already ending (the close grace time ran out)
    finishing_ = true;
    clHttpdl_.reset();
    // The last file must be in place before the program is started.
    AfterPendingCommit([this] { EndDownloads(); });
}

void TMainForm::EndDownloads() {
    if (IsCancelled()) {
        state_ = State::Cancelled;
        if (options_.quit) options_.quit();
        return;
    }
    state_ = State::Finished;
    TellRunningBrowserOrStart([this] { StartProgram(); });
    ButtonCloseClick();  // marks the end and asks the application to end
}

void TMainForm::StartProgram() {
    if (!options_.programToStart) return;
    const std::string& program = *options_.programToStart;
    std::error_code ec;
    if (program.empty() || !std::filesystem::is_regular_file(program, ec)) return;
    // The program alone forms the command line; no shell reads it.
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

void TMainForm::clHttpdlReceiveProgress(std::uint64_t bytesProceed, std::uint64_t totalBytes) {
    const std::uint32_t total = Low32(totalBytes);
    if (total != progress_.Total()) {
        progress_.SetTotal(total);
        progressBar_->set_fraction(0);
        progressText_->set_text("0%");
    }
    progress_.SetComplete(Low32(bytesProceed));
    ShowProgress();
}

void TMainForm::ShowProgress() {
    if (progress_.Total() == 0) return;
    progressBar_->set_fraction(static_cast<double>(progress_.Complete()) / progress_.Total());
    if (IsCancelled()) return ShowCancelling();
    progressText_->set_text(std::to_string(progress_.Percent()) + "%");
}

}  // namespace updater
