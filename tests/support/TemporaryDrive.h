#pragma once
// A temporary folder that stands for a drive of "dcef" addresses for as long
// as the object lives; files are written below it.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace testing_support {

class TemporaryDrive {
public:
    using DriveTable = std::map<char, std::filesystem::path>;

    // The drive is added to `others`, by default the table a deployment starts with.
    explicit TemporaryDrive(char letter, DriveTable others = {{'c', "/"}})
        : folder_("velora-dcef"), drives_(std::move(others)) {
        drives_[letter] = folder_.path();
    }
    TemporaryDrive(const TemporaryDrive&) = delete;
    TemporaryDrive& operator=(const TemporaryDrive&) = delete;

    // The drive table that holds this drive.
    const DriveTable& Drives() const { return drives_; }
    const std::filesystem::path& Root() const { return folder_.path(); }
    void Write(const std::filesystem::path& relative, const std::string& bytes) const {
        std::filesystem::create_directories((Root() / relative).parent_path());
        std::ofstream(Root() / relative, std::ios::binary) << bytes;
    }

private:
    TempDir folder_;
    DriveTable drives_;
};

}  // namespace testing_support
