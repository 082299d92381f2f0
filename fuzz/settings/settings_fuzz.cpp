// The settings file as it may stand on disk: any bytes, in the ANSI code page,
// UTF-8 or UTF-16 with byte-order marks. Reading any key gives at most 2047
// characters on one line; writing the browser's key reads back as written and
// leaves what every other key reads as it was.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "platform/AnsiCodePage.h"
#include "platform/ProfileFile.h"

namespace {

namespace fs = std::filesystem;

struct Probe {
    const char* section;
    const char* key;
};
constexpr Probe kOthers[] = {{"browser_v1", "Other"}, {"other", "LockUser"}, {"Other", "key"}, {"", ""}};
constexpr const char* kUnset = "\x01unset";

fs::path ScratchFile() {
    // tmpfs where there is one: a write per input must not wear a disk.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    static const fs::path folder = base / ("velora-fuzz-settings-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
    return folder / "zuzOvuzodaz.ini";
}

void CheckValue(const std::string& value) {
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    const bool valid = g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
    const std::size_t chars =
        valid ? static_cast<std::size_t>(g_utf8_strlen(value.data(), static_cast<gssize>(value.size()))) : value.size();
    FUZZ_CHECK(chars <= platform::kProfileValueChars);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::AnsiCodePage::Select("GBK");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path file = ScratchFile();
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || (size > 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) std::abort();
    }
    std::string before[std::size(kOthers)];
    for (std::size_t i = 0; i < std::size(kOthers); ++i) {
        before[i] = platform::ReadProfileString(file, kOthers[i].section, kOthers[i].key, kUnset);
        if (before[i] != kUnset) CheckValue(before[i]);
    }
    CheckValue(platform::ReadProfileString(file, "browser_v1", "LockUser", ""));

    const std::string written = "pupil 学生 42";
    platform::WriteProfileString(file, "browser_v1", "LockUser", written);
    FUZZ_CHECK(platform::ReadProfileString(file, "browser_v1", "LockUser", kUnset) == written);
    for (std::size_t i = 0; i < std::size(kOthers); ++i)
        FUZZ_CHECK(platform::ReadProfileString(file, kOthers[i].section, kOthers[i].key, kUnset) == before[i]);
    return 0;
}
