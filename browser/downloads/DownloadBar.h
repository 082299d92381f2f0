#pragma once
// The download bar along the bottom of the main window: a view of the
// download list with one split button per download (the caption with the
// progress, and an arrow that opens the download's menu), the menu's
// commands, and the download request that a page makes.
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/downloads/UnitDownloadControl.h"

class TDownloadBar : public TDownloadObserver {
public:
    struct Controls {
        Gtk::Window& window;
        Gtk::Box& DownloadPanel;
        Gtk::EventBox& ClosePanelImage;
        Gtk::Menu& DownLoadPopup;
        Gtk::MenuItem& OpenFile;
        Gtk::MenuItem& OpenFilePath;
        Gtk::MenuItem& N12;
        Gtk::CheckMenuItem& ManageDownload;
    };
    TDownloadBar(const Controls& controls, std::shared_ptr<TDownloadControlList> list);
    ~TDownloadBar() override;
    TDownloadBar(const TDownloadBar&) = delete;
    TDownloadBar& operator=(const TDownloadBar&) = delete;

    // A page's response is a download: asks for the target and adds it.
    // True with a handler: the engine downloads into it; otherwise it does not.
    bool ChromiumGetDownloadHandler(const std::string& mimeType, const std::string& fileName,
                                    std::int64_t contentLength, cef::CefDownloadHandlerRef& handler);

    void ManageDownloadClick();
    void ClosePanelImageClick() { ManageDownloadClick(); }
    // Hides the buttons that do not fit left of the close image, and shows them again when they do.
    void ResizeDropButton();
    void OpenFileClick(int index);
    void DropDownClick(int index);
    void OpenFilePopupClick();
    void OpenFilePathPopupClick();
    void N12Click();

    int PopupDownloadIndex = 0;
    // The caption button and the arrow of download `index`, for tests.
    Gtk::Button& DownLoadButton(int index) { return buttons_.at(static_cast<size_t>(index))->caption; }
    // The caption's two parts: the name (cut on screen when long) and the state.
    Gtk::Label& NameLabel(int index) { return buttons_.at(static_cast<size_t>(index))->label; }
    Gtk::Label& StateLabel(int index) { return buttons_.at(static_cast<size_t>(index))->state; }
    // The top of the menu, shown for a failed download: its reason.
    Gtk::MenuItem& ReasonItem() { return reasonItem_; }
    Gtk::Button& DropDownArrow(int index) { return buttons_.at(static_cast<size_t>(index))->arrow; }
    Gtk::Widget& SplitButton(int index) { return buttons_.at(static_cast<size_t>(index))->box; }
    Gtk::Menu& DownLoadPopup() { return c_.DownLoadPopup; }

private:
    struct SplitButtonWidgets {
        Gtk::Box box;
        Gtk::Button caption;
        Gtk::Box parts;
        Gtk::Label label;
        Gtk::Label state;
        Gtk::Button arrow;
    };
    // TDownloadObserver
    void DownloadAdded(int index) override;
    void DownloadProgress(int index) override;
    void DownloadFinished(int index) override;

    void ShowBar(bool show);
    void ShowEntry(int index);

    Controls c_;
    std::shared_ptr<TDownloadControlList> list_;
    std::vector<std::unique_ptr<SplitButtonWidgets>> buttons_;
    Gtk::MenuItem reasonItem_;
    Gtk::SeparatorMenuItem reasonSeparator_;
    int laidOutWidth_ = -1;
    bool settingCheck_ = false;
    sigc::connection resizeIdle_;
};
