#pragma once
// A temporary folder that the drive table names as a drive of "dcef"
// addresses for as long as the object lives; files are written below it.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DeploySettings.h"
#include "tests/support/TemporaryFolder.h"

namespace testing_support {

class TemporaryDrive {
public:
    explicit TemporaryDrive(char letter) : saved_(platform::DeploySettings::Current()), folder_("velora-dcef") {
        platform::DeploySettings settings = saved_;
        settings.drives[letter] = folder_.path();
        platform::DeploySettings::Install(settings);
    }
    ~TemporaryDrive() { platform::DeploySettings::Install(saved_); }
    TemporaryDrive(const TemporaryDrive&) = delete;
    TemporaryDrive& operator=(const TemporaryDrive&) = delete;

    const std::filesystem::path& Root() const { return folder_.path(); }
    void Write(const std::filesystem::path& relative, const std::string& bytes) const {
        std::filesystem::create_directories((Root() / relative).parent_path());
        std::ofstream(Root() / relative, std::ios::binary) << bytes;
    }

private:
    platform::DeploySettings saved_;
    TempDir folder_;
};

}  // namespace testing_support
