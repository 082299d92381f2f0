#pragma once
// One running program per user session, over the session bus: the first start
// owns the program's name there; a later start hands its arguments to the
// first one and ends. Without a session bus every start runs alone.
#include <giomm.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

class SingleInstance {
public:
    explicit SingleInstance(const std::string& applicationId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process is the first one and should run. False when the
    // arguments went to the running one (its OnCommandLine has handled them);
    // this process then ends.
    bool Claim(int argc, char** argv);
    // Gives the name up at once, so that a new start of the program runs as
    // the first one while this process still ends.
    void Release();

    // In the running program: a later start's arguments, without the program name.
    std::function<void(const std::vector<std::string>& arguments)> OnCommandLine;

private:
    Glib::RefPtr<Gio::Application> application_;
};

}  // namespace platform
