#include "host/elf_check.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace velto::host {

namespace {

class ElfFile {
public:
    explicit ElfFile(const std::string& path) : path_(path), in_(path, std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<std::uint64_t>(in_.tellg());
        }
    }

    bool opened() const { return static_cast<bool>(in_); }
    std::uint64_t size() const { return size_; }

    // Whether `count` records of `each` bytes from `offset` lie within the file,
    // computed without overflow.
    bool holds(std::uint64_t offset, std::uint64_t count, std::uint64_t each) const {
        if (offset > size_) return false;
        return each == 0 || count <= (size_ - offset) / each;
    }

    bool read(std::uint64_t offset, void* out, std::size_t bytes) {
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
        return static_cast<bool>(in_);
    }

    bool fail(std::string& error, const std::string& why) const {
        error = path_ + ": " + why;
        return false;
    }

    bool cutShort(std::string& error, const char* what, std::uint64_t end) const {
        return fail(error, std::string("the file is cut short: ") + what + " ends at byte " +
                               std::to_string(end) + ", the file has " + std::to_string(size_) +
                               " bytes");
    }

private:
    std::string path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// End of `count` records of `each` bytes from `offset`, saturated (for messages).
std::uint64_t endOf(std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    if (each != 0 && count > (UINT64_MAX - offset) / each) return UINT64_MAX;
    return offset + count * each;
}

bool checkIdentity(ElfFile& file, const Elf64_Ehdr& header, std::string& error) {
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return file.fail(error, "not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_X86_64)
        return file.fail(error, "not a 64-bit x86_64 ELF file");
    if (header.e_type != ET_DYN) return file.fail(error, "not an ELF shared object");
    return true;
}

bool checkSegments(ElfFile& file, const Elf64_Ehdr& header, std::string& error) {
    if (header.e_phnum == 0) return file.fail(error, "an ELF file without program headers");
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        return file.fail(error, "its program headers are " + std::to_string(header.e_phentsize) +
                                    " bytes each, not " + std::to_string(sizeof(Elf64_Phdr)));
    if (!file.holds(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)))
        return file.cutShort(error, "the program-header table",
                             endOf(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)));
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
        return file.fail(error, "cannot read its program headers");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Elf64_Phdr& s = segments[i];
        if (s.p_type != PT_LOAD || file.holds(s.p_offset, 1, s.p_filesz)) continue;
        const std::string what = "loadable segment " + std::to_string(i);
        return file.cutShort(error, what.c_str(), endOf(s.p_offset, 1, s.p_filesz));
    }
    return true;
}

// With more sections than e_shnum can count, the count is in section 0's sh_size.
bool sectionCount(ElfFile& file, const Elf64_Ehdr& header, std::uint64_t& count,
                  std::string& error) {
    count = header.e_shnum;
    if (count != 0 || header.e_shoff == 0) return true;
    if (!file.holds(header.e_shoff, 1, sizeof(Elf64_Shdr)))
        return file.cutShort(error, "the section-header table",
                             endOf(header.e_shoff, 1, sizeof(Elf64_Shdr)));
    Elf64_Shdr first{};
    if (!file.read(header.e_shoff, &first, sizeof first))
        return file.fail(error, "cannot read its section headers");
    count = first.sh_size;
    return true;
}

bool checkSectionTable(ElfFile& file, const Elf64_Ehdr& header, std::string& error) {
    std::uint64_t count = 0;
    if (!sectionCount(file, header, count, error)) return false;
    if (count == 0) return true;
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return file.fail(error, "its section headers are " + std::to_string(header.e_shentsize) +
                                    " bytes each, not " + std::to_string(sizeof(Elf64_Shdr)));
    if (!file.holds(header.e_shoff, count, sizeof(Elf64_Shdr)))
        return file.cutShort(error, "the section-header table",
                             endOf(header.e_shoff, count, sizeof(Elf64_Shdr)));
    return true;
}

} // namespace

bool checkElfBinary(const std::string& path, std::string& error) {
    ElfFile file(path);
    if (!file.opened()) {
        error = "cannot open " + path;
        return false;
    }
    Elf64_Ehdr header{};
    if (file.size() < sizeof header) {
        if (file.size() >= SELFMAG && file.read(0, header.e_ident, SELFMAG) &&
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0)
            return file.cutShort(error, "the ELF header", sizeof header);
        return file.fail(error, "not an ELF file");
    }
    if (!file.read(0, &header, sizeof header))
        return file.fail(error, "cannot read its ELF header");
    return checkIdentity(file, header, error) && checkSegments(file, header, error) &&
           checkSectionTable(file, header, error);
}

} // namespace velto::host
