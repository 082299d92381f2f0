#pragma once
// The parent lock dialog: the pupil's account and the parent's password,
// checked by the school service. An accepted check flips the main window's
// parent lock. The check never blocks the window: while it runs the dialog's
// button is insensitive, and closing the dialog abandons the check.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/locks/LockHttp.h"

// What the dialog needs from the main window.
class TLockFormHost {
public:
    virtual std::string GetConfig(const std::string& cName, const std::string& cDef) = 0;
    // Throws with the text the user sees when the setting cannot be written.
    virtual void SetConfig(const std::string& cName, const std::string& cValue) = 0;
    virtual void setButtonLockUnlock(Gtk::Button& Button, const std::string& Status) = 0;
    // The check was accepted while the dialog's button read `caption`.
    virtual void ParentLockAccepted(const std::string& caption) = 0;
    virtual std::string MobileHost() const = 0;

protected:
    ~TLockFormHost() = default;
};

class TLockForm : public Gtk::Window {
public:
    TLockForm(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder, TLockFormHost& host,
              int timeoutMs);
    ~TLockForm() override;

    // Made for one use, modal over `owner`; FormCreate has run when it returns.
    // The account check ends within `timeoutMs`.
    static std::unique_ptr<TLockForm> Create(TLockFormHost& host, Gtk::Window& owner, int timeoutMs);

    void ButtonLockClick();
    void ButtonCloseClick();
    bool Checking() const { return http_.Busy(); }

    Gtk::Entry& lUser() { return *lUser_; }
    Gtk::Entry& lPassword() { return *lPassword_; }
    Gtk::Button& ButtonLock() { return *ButtonLock_; }
    Gtk::Button& ButtonClose() { return *ButtonClose_; }

    // Called once the dialog has closed; its owner releases it afterwards.
    std::function<void()> OnClose;

private:
    void FormCreate();
    void ScaleToScreen();
    bool TopPanelMouseDown(GdkEventButton* event);
    void Checked(const std::string& user, const std::optional<std::string>& body);
    void Warn(const std::string& text);
    void ShowWaiting(bool waiting);

    TLockFormHost& host_;
    Glib::RefPtr<Gtk::Builder> builder_;
    Gtk::Entry* lUser_ = nullptr;
    Gtk::Entry* lPassword_ = nullptr;
    Gtk::Button* ButtonLock_ = nullptr;
    Gtk::Button* ButtonClose_ = nullptr;
    Gtk::EventBox* TopPanel_ = nullptr;
    Glib::RefPtr<Gtk::CssProvider> css_;
    Glib::RefPtr<Gtk::CssProvider> fontCss_;
    TLockHttp http_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
