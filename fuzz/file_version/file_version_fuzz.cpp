// The version readers on any file: a PE image's version resource or the
// "Velora" note of an ELF image. Whatever the headers claim, reading stays
// inside the file and within bounded memory, and anything that is neither
// image kind has no version.
#include "FuzzSupport.h"
#include "platform/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    const auto content = fuzz::AsText(data, size);
    file.Fill(content);
    const platform::FixedFileVersion version = platform::ReadFixedFileVersion(file.Path());
    const bool pe = content.starts_with("MZ");
    const bool elf = content.starts_with(std::string_view("\x7f" "ELF", 4));
    if (!pe && !elf) FUZZ_CHECK(version.fileVersionMS == 0xFFFFFFFFu && version.fileVersionLS == 0xFFFFFFFFu);
    return 0;
}
