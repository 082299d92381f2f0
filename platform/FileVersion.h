#pragma once
// The fixed file version of a program file, the counterpart of a Windows
// VS_FIXEDFILEINFO: read from the version resource of a PE image, or from the
// "Velora" ELF note (type 1) that our build writes into our own programs.
// Each of the two 32-bit values is read on its own; a value that cannot be
// read is 0xFFFFFFFF, as the Windows query leaves it.
#include <cstdint>
#include <filesystem>

namespace platform {

struct FixedFileVersion {
    std::uint32_t fileVersionMS = 0xFFFFFFFFu;  // major << 16 | minor
    std::uint32_t fileVersionLS = 0xFFFFFFFFu;  // patch << 16 | tweak
};

// Never throws; a missing, unreadable or foreign file gives the unread values.
FixedFileVersion ReadFixedFileVersion(const std::filesystem::path& file);

}  // namespace platform
