#pragma once
// A temporary folder that the drive table names as a drive of "dcef"
// addresses for as long as the object lives; files are written below it.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DeploySettings.h"

namespace testing_support {

class TemporaryDrive {
public:
    explicit TemporaryDrive(char letter) : saved_(platform::DeploySettings::Current()) {
        char pattern[] = "/tmp/velora-dcef-XXXXXX";
        root_ = g_mkdtemp(pattern);
        platform::DeploySettings settings = saved_;
        settings.drives[letter] = root_;
        platform::DeploySettings::Install(settings);
    }
    ~TemporaryDrive() {
        platform::DeploySettings::Install(saved_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TemporaryDrive(const TemporaryDrive&) = delete;
    TemporaryDrive& operator=(const TemporaryDrive&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    void Write(const std::filesystem::path& relative, const std::string& bytes) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }

private:
    platform::DeploySettings saved_;
    std::filesystem::path root_;
};

}  // namespace testing_support
