/*
 * Reads the two 32-bit fixed file version values from a PE or ELF program file without loading the
 * file whole. ReadFixedFileVersion checks the first four bytes and hands a FileReader to the PE or
 * ELF reader. Each reader walks headers and tables through size-checked reads, so a read that
 * would run past the file fails instead. Bytes decodes integers from each buffer in the file's
 * byte order and gives 0 for fields outside it. The result keeps its unread defaults until a value
 * is actually found.
 */
#include "platform/FileVersion.h"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Bounded random-access reads of a file that may be far larger than memory.
class FileReader {
public:
    // When the size cannot be learned the stream is closed, so IsOpen reports false and every Read
    // fails rather than trusting a size of 0.
    explicit FileReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        std::error_code ec;
        size_ = std::filesystem::file_size(file, ec);
        if (ec) in_.close();
    }
    bool IsOpen() const { return in_.is_open(); }
    std::uint64_t Size() const { return size_; }

    bool Read(std::uint64_t offset, std::size_t count, std::vector<unsigned char>& out) {
        // Written as count > size_ - offset so that a huge offset plus count cannot wrap; offset
        // is already known to be at most size_. Example: size 100, offset 90, count 20 fails.
        if (!in_.is_open() || offset > size_ || count > size_ - offset) return false;
        out.resize(count);
        // Clears an eof or fail state left by an earlier short read; otherwise the seek and read
        // would do nothing.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
        return in_.gcount() == static_cast<std::streamsize>(count);
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Little- or big-endian fields of a byte buffer; out-of-range reads give nothing.
struct Bytes {
    const std::vector<unsigned char>& data;
    bool bigEndian = false;

    std::optional<std::uint64_t> Get(std::size_t offset, std::size_t width) const {
        // Same wrap-proof bound as Read; U16, U32 and U64 turn the nullopt into 0.
        if (offset > data.size() || width > data.size() - offset) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Little-endian reads from the last byte down: bytes 01 02 at width 2 give 0x0201,
            // big-endian gives 0x0102.
            const std::size_t at = bigEndian ? offset + i : offset + width - 1 - i;
            value = (value << 8) | data[at];
        }
        return value;
    }
    std::uint32_t U16(std::size_t offset) const { return static_cast<std::uint32_t>(Get(offset, 2).value_or(0)); }
    std::uint32_t U32(std::size_t offset) const { return static_cast<std::uint32_t>(Get(offset, 4).value_or(0)); }
    std::uint64_t U64(std::size_t offset) const { return Get(offset, 8).value_or(0); }
};

constexpr std::uint64_t kMaxHeaderSpan = 64u << 20;  // headers, tables and notes we are willing to read
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::uint32_t kResourceTypeVersion = 16;

// ---- PE version resource -------------------------------------------------

struct PeSection {
    std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

std::optional<std::uint64_t> RvaToOffset(const std::vector<PeSection>& sections, std::uint32_t rva) {
    for (const auto& s : sections) {
        // A section spans the larger of its virtual and raw sizes, but only the raw part has bytes
        // in the file, so an RVA in the rest maps to nothing.
        const std::uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
            const std::uint32_t inside = rva - s.virtualAddress;
            if (inside >= s.rawSize) return std::nullopt;
            return std::uint64_t{s.rawOffset} + inside;
        }
    }
    return std::nullopt;
}

// One level of the resource tree: the entry with `id`, or the first entry when
// `id` is empty. Returns the raw OffsetToData field.
std::optional<std::uint32_t> FindResourceEntry(FileReader& file, std::uint64_t base, std::uint32_t directory,
                                               std::optional<std::uint32_t> id) {
    std::vector<unsigned char> header;
    if (!file.Read(base + directory, 16, header)) return std::nullopt;
    const Bytes h{header};
    // The last two 16-bit fields of the 16-byte directory header are two entry counts, scanned as
    // one run of 8-byte entries: an id, then an offset.
    const std::uint32_t count = h.U16(12) + h.U16(14);
    std::vector<unsigned char> entries;
    if (count == 0 || !file.Read(base + directory + 16, std::size_t{count} * 8, entries)) return std::nullopt;
    const Bytes e{entries};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t name = e.U32(i * 8);
        // With no id the first entry wins, so the first name and the first language are taken.
        if (!id || name == *id) return e.U32(i * 8 + 4);
    }
    return std::nullopt;
}

FixedFileVersion ReadPeVersion(FileReader& file) {
    FixedFileVersion version;
    std::vector<unsigned char> dos;
    // The 64-byte read also guarantees that dos[0] and dos[1] exist.
    if (!file.Read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return version;
    const std::uint32_t peOffset = Bytes{dos}.U32(0x3C);
    std::vector<unsigned char> pe;
    if (peOffset > kMaxHeaderSpan || !file.Read(peOffset, 24, pe) || std::memcmp(pe.data(), "PE\0\0", 4) != 0)
        return version;
    const Bytes coff{pe};
    const std::uint32_t sectionCount = coff.U16(6);
    const std::uint32_t optionalSize = coff.U16(20);
    std::vector<unsigned char> optional;
    // An optionalSize of 0 still reads successfully; the magic then decodes as 0 and the next
    // check gives up.
    if (!file.Read(peOffset + 24, optionalSize, optional)) return version;
    const Bytes opt{optional};
    const std::uint32_t magic = opt.U16(0);
    const std::size_t dirsAt = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    // The field just before the data directories is their count; the resource directory is the
    // third 8-byte entry, so fewer than 3 means there is none.
    if (dirsAt == 0 || opt.U32(dirsAt - 4) < 3) return version;
    const std::uint32_t resourceRva = opt.U32(dirsAt + 2 * 8);
    if (resourceRva == 0) return version;

    std::vector<unsigned char> table;
    if (!file.Read(std::uint64_t{peOffset} + 24 + optionalSize, std::size_t{sectionCount} * 40, table))
        return version;
    const Bytes t{table};
    std::vector<PeSection> sections;
    for (std::uint32_t i = 0; i < sectionCount; ++i)
        sections.push_back({t.U32(i * 40 + 12), t.U32(i * 40 + 8), t.U32(i * 40 + 16), t.U32(i * 40 + 20)});
    const auto base = RvaToOffset(sections, resourceRva);
    if (!base) return version;

    // The high bit of an entry's offset marks a subdirectory, and the rest is relative to the
    // resource base. The type and name levels must be subdirectories, and the language level must
    // point at a data entry.
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    auto type = FindResourceEntry(file, *base, 0, kResourceTypeVersion);
    if (!type || !(*type & kSubdirectory)) return version;
    auto name = FindResourceEntry(file, *base, *type & ~kSubdirectory, std::nullopt);
    if (!name || !(*name & kSubdirectory)) return version;
    auto language = FindResourceEntry(file, *base, *name & ~kSubdirectory, std::nullopt);
    if (!language || (*language & kSubdirectory)) return version;

    std::vector<unsigned char> dataEntry;
    // The data entry holds an RVA, mapped through the sections, and a size.
    if (!file.Read(*base + *language, 8, dataEntry)) return version;
    const auto dataOffset = RvaToOffset(sections, Bytes{dataEntry}.U32(0));
    const std::uint32_t dataSize = Bytes{dataEntry}.U32(4);
    std::vector<unsigned char> info;
    // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO" in UTF-16, padding, VS_FIXEDFILEINFO.
    if (!dataOffset || !file.Read(*dataOffset, std::min<std::uint32_t>(dataSize, 56), info)) return version;
    const Bytes v{info};
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    // std::size counts the terminating zero, so the key must also be followed by a 16-bit zero.
    for (std::size_t i = 0; i < std::size(kKey); ++i)
        if (v.U16(6 + 2 * i) != kKey[i]) return version;
    const std::uint32_t valueLength = v.U16(2);
    constexpr std::size_t kFixed = 40;  // 6 + 32 bytes of key, aligned to 4
    if (valueLength < 4 || v.U32(kFixed) != kFixedInfoSignature) return version;
    // Each value is gated on its own, so a short value can set fileVersionMS and leave
    // fileVersionLS unread.
    if (valueLength >= 12 && v.Get(kFixed + 8, 4)) version.fileVersionMS = v.U32(kFixed + 8);
    if (valueLength >= 16 && v.Get(kFixed + 12, 4)) version.fileVersionLS = v.U32(kFixed + 12);
    return version;
}

// ---- ELF version note ----------------------------------------------------

bool ScanNotes(const std::vector<unsigned char>& notes, bool bigEndian, FixedFileVersion& version) {
    const Bytes n{notes, bigEndian};
    std::size_t at = 0;
    // Rounds up to a multiple of 4: 7 becomes 8 and 8 stays 8.
    auto align4 = [](std::uint64_t x) { return (x + 3) & ~std::uint64_t{3}; };
    while (at + 12 <= notes.size()) {
        const std::uint32_t nameSize = n.U32(at), descSize = n.U32(at + 4), type = n.U32(at + 8);
        // The offsets are computed in 64 bits so that sizes near 2^32 cannot wrap before the bound
        // check.
        const std::uint64_t nameAt = at + 12, descAt = nameAt + align4(nameSize);
        const std::uint64_t next = descAt + align4(descSize);
        // A note running past the buffer ends the scan as not found.
        if (next > notes.size()) return false;
        // nameSize 7 counts the terminating zero, and the comparison covers it too. A match
        // returns true even when descSize leaves both values unread.
        if (type == 1 && nameSize == 7 && std::memcmp(&notes[nameAt], "Velora", 7) == 0) {
            if (descSize >= 4) version.fileVersionMS = n.U32(descAt);
            if (descSize >= 8) version.fileVersionLS = n.U32(descAt + 4);
            return true;
        }
        at = next;
    }
    return false;
}

FixedFileVersion ReadElfVersion(FileReader& file) {
    FixedFileVersion version;
    std::vector<unsigned char> ident;
    if (!file.Read(0, 64, ident) || std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0) return version;
    // Byte 4 is the class and byte 5 the byte order; only the values 1 and 2 are accepted.
    const bool is64 = ident[4] == 2, bigEndian = ident[5] == 2;
    if ((ident[4] != 1 && !is64) || (ident[5] != 1 && !bigEndian)) return version;
    const Bytes h{ident, bigEndian};

    struct Table {
        std::uint64_t offset;
        std::uint32_t entrySize, count, noteType;
        std::size_t typeAt, offsetAt, sizeAt;
    };
    // Each Table gives the table's offset, entry size and count, the type sought, and where the
    // type, offset and size lie in an entry.
    const Table tables[] = {
        // Section headers (SHT_NOTE), then program headers (PT_NOTE) for files without them.
        is64 ? Table{h.U64(0x28), h.U16(0x3A), h.U16(0x3C), 7, 4, 0x18, 0x20}
             : Table{h.U32(0x20), h.U16(0x2E), h.U16(0x30), 7, 4, 0x10, 0x14},
        is64 ? Table{h.U64(0x20), h.U16(0x36), h.U16(0x38), 4, 0, 0x08, 0x20}
             : Table{h.U32(0x1C), h.U16(0x2A), h.U16(0x2C), 4, 0, 0x04, 0x10},
    };
    for (const auto& table : tables) {
        std::vector<unsigned char> raw;
        // An entry too small to hold the size field, or a missing or unreadable table, is skipped,
        // so the program headers still get a try.
        if (table.offset == 0 || table.count == 0 || table.entrySize < table.sizeAt + (is64 ? 8 : 4) ||
            !file.Read(table.offset, std::size_t{table.entrySize} * table.count, raw))
            continue;
        const Bytes entries{raw, bigEndian};
        const std::size_t width = is64 ? 8 : 4;
        for (std::uint32_t i = 0; i < table.count; ++i) {
            const std::size_t at = std::size_t{i} * table.entrySize;
            if (entries.U32(at + table.typeAt) != table.noteType) continue;
            // A field outside the entry gives 0; a size of 0 reads an empty buffer in which
            // ScanNotes finds nothing.
            const std::uint64_t offset = entries.Get(at + table.offsetAt, width).value_or(0);
            const std::uint64_t size = entries.Get(at + table.sizeAt, width).value_or(0);
            std::vector<unsigned char> notes;
            if (size > kMaxHeaderSpan || !file.Read(offset, size, notes)) continue;
            // The first matching note ends the search, even when it filled neither value.
            if (ScanNotes(notes, bigEndian, version)) return version;
        }
    }
    return version;
}

}  // namespace

FixedFileVersion ReadFixedFileVersion(const std::filesystem::path& file) {
    FileReader reader(file);
    if (!reader.IsOpen()) return {};
    std::vector<unsigned char> magic;
    // Files shorter than four bytes give the unread defaults.
    if (!reader.Read(0, 4, magic)) return {};
    if (magic[0] == 'M' && magic[1] == 'Z') return ReadPeVersion(reader);
    if (std::memcmp(magic.data(), "\x7f" "ELF", 4) == 0) return ReadElfVersion(reader);
    return {};
}

}  // namespace platform
