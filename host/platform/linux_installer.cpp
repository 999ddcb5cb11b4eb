/*
 * Turns an update package into a checked ELF executable and swaps it in for the program on disk.
 * install() has program_from_package() settle in memory what the package holds, so a refused
 * package leaves the disk untouched, and then passes the bytes to replace_executable(). restart()
 * is separate: it execs the same target_ path, and so starts whichever file is there at that
 * moment.
 */
#include "platform/linux_installer.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "failure.h"

namespace tillvane {

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#endif
// Follows this build's pointer size, so a 32-bit program on a 64-bit system accepts 32-bit updates
// only.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

// An executable (or position-independent executable) for this processor.
bool is_own_executable(std::span<const std::uint8_t> b) {
    // Requiring a whole header (64 bytes for ELF64, 52 for ELF32) also keeps the fixed-offset
    // reads below inside the span.
    const std::size_t header = kClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (b.size() < header || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) return false;
    // Byte order has to match before the two-byte fields are read, because memcpy takes them in
    // this processor's order.
    if (b[EI_CLASS] != kClass || b[EI_DATA] != kData) return false;
    // e_type and e_machine follow the 16 identification bytes in both classes.
    std::uint16_t type, machine;
    std::memcpy(&type, b.data() + 16, 2);
    std::memcpy(&machine, b.data() + 18, 2);
    // Position-independent executables carry ET_DYN, so both types have to pass.
    return (type == ET_EXEC || type == ET_DYN) && machine == kMachine;
}

// Matches the signature of a first local entry; an archive without entries starts differently and
// is refused as an invalid package.
bool is_zip(std::span<const std::uint8_t> b) {
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

struct ZipDeleter {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<std::uint8_t> single_entry(std::span<const std::uint8_t> package, std::uint64_t limit) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with the caller: libzip reads straight from `package`,
    // which must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) throw Failure(kInvalidPackage);
    zip_error_init(&error);
    std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (!archive) {
        // A failed open does not take over the source, so it is freed here; after a successful
        // one, zip_discard frees it along with the archive.
        zip_source_free(source);
        throw Failure(kInvalidPackage);
    }
    // Folder entries (names ending in "/") hold nothing; every other entry counts.
    zip_int64_t found = -1;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (!name) throw Failure(kInvalidPackage);
        const std::size_t length = std::strlen(name);
        if (length > 0 && name[length - 1] == '/') continue;
        // A second file makes the choice ambiguous. With "bin/" and "bin/app", found becomes 1; a
        // further "notes.txt" ends here.
        if (found >= 0) throw Failure(kInvalidPackage);
        found = i;
    }
    if (found < 0) throw Failure(kInvalidPackage);

    // Declared after `archive`, so it is closed before the archive is discarded.
    std::unique_ptr<zip_file_t, EntryDeleter> entry(zip_fopen_index(archive.get(), found, 0));
    if (!entry) throw Failure(kInvalidPackage);
    // The sizes the archive states are not trusted: reading stops at the limit.
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), chunk, sizeof chunk);
        if (n < 0) throw Failure(kInvalidPackage);
        if (n == 0) break;
        // Tested before the append, so `out` never grows past the limit. With a limit of 100000, a
        // first chunk of 65536 fits and a second full one would make 131072, which throws.
        if (out.size() + static_cast<std::uint64_t>(n) > limit) throw Failure(kPackageTooLarge);
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

// The error number of a failed write, or 0.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take only part of the bytes; the next round goes on from `done`. A signal
        // before anything was written just repeats the call.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> program_from_package(std::span<const std::uint8_t> package, std::uint64_t limit) {
    if (package.size() > limit) throw Failure(kPackageTooLarge);
    if (is_own_executable(package)) return {package.begin(), package.end()};
    if (is_zip(package)) {
        std::vector<std::uint8_t> program = single_entry(package, limit);
        // The unpacked entry must pass the same test as a bare program, so a ZIP inside a ZIP is
        // refused.
        if (is_own_executable(program)) return program;
    }
    // Anything else, Windows programs and installer databases included.
    throw Failure(kInvalidPackage);
}

void replace_executable(const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path part = target.string() + ".part";
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) fail_os(errno);
    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, has appeared at that name
    // since the unlink.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) fail_os(errno);
    int error = write_all(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = errno;
    // Set explicitly because the umask can narrow the mode given to open().
    if (!error && ::fchmod(fd, 0755) != 0) error = errno;
    // Closes on every path, but keeps an earlier error, as that one is the cause to report.
    if (::close(fd) != 0 && !error) error = errno;
    // Being in the same folder, the two names share a file system, so the switch is atomic: the
    // path leads to either the old program or the new one. The running process keeps its old file.
    if (!error && ::rename(part.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(part.c_str());
        fail_os(error);
    }
    // The rename is durable only once the folder is synced; the new file is
    // in place either way, so a failure here is not reported.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

fs::path running_executable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) fail_os(ec.value());
    return path;
}

LinuxInstaller::LinuxInstaller(fs::path target, std::vector<std::string> arguments, std::uint64_t limit)
    : target_(std::move(target)), arguments_(std::move(arguments)), limit_(limit) {}

void LinuxInstaller::install(std::span<const std::uint8_t> package) {
    const std::vector<std::uint8_t> program = program_from_package(package, limit_);
    replace_executable(target_, program);
}

void LinuxInstaller::restart() {
    if (before_restart_) before_restart_();
    std::vector<char*> argv;
    // argv only points into arguments_, whose strings stay alive until the exec.
    for (std::string& a : arguments_) argv.push_back(a.data());
    if (argv.empty()) argv.push_back(const_cast<char*>(target_.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(target_.c_str(), argv.data());
    // Reached only when execv failed, since success never returns; before_restart_ has already run
    // by then.
    fail_os(errno);
}

}  // namespace tillvane
