#include "output_file.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

// As the system follows links before giving up.
constexpr int max_link_hops = 40;

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a write to `name` lands on: links followed to their end, which
// need not exist yet (a link to a file still to be made).
int resolve_links(const std::string& name, std::string& target)
{
    target = name;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat st;
        // A missing folder is reported by the creation that follows.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) == sizeof link)
            return ENAMETOOLONG;
        const std::string to(link, static_cast<std::size_t>(n));
        target = to.starts_with('/') ? to : folder_of(target) + to;
    }
    return ELOOP;
}

// The stream's own system calls, so that the system's reason for a failed
// write is kept also when a caller writes to stream() directly.
ssize_t read_fd(void* cookie, char* data, std::size_t size)
{
    return ::read(static_cast<output_file::descriptor*>(cookie)->fd, data, size);
}

ssize_t write_fd(void* cookie, const char* data, std::size_t size)
{
    auto* d = static_cast<output_file::descriptor*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(d->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (*d->error == 0)
                *d->error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int seek_fd(void* cookie, off64_t* offset, int whence)
{
    const off_t at = ::lseek(static_cast<output_file::descriptor*>(cookie)->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int close_fd(void* cookie)
{
    auto* d = static_cast<output_file::descriptor*>(cookie);
    if (::close(d->fd) == 0)
        return 0;
    if (*d->error == 0)
        *d->error = errno;
    return -1;
}

// A fresh file beside the target, made by open() itself with 0666 so that
// the process's umask applies as it would to the file made in place; asking
// for the umask would mean setting it, which races with other threads.
int create_temporary(const std::string& folder, std::string& name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + ".ostrel-";
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::optional<file_id> regular_file_id(const char* name)
{
    struct stat st;
    if (name == nullptr || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

std::optional<file_id> regular_file_id(std::FILE* stream)
{
    struct stat st;
    if (stream == nullptr || ::fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

bool replaces(const char* output, const char* input)
{
    const auto in = regular_file_id(input);
    return in && regular_file_id(output) == in;
}

int write_pieces(int fd, std::span<const iovec> pieces)
{
    constexpr std::size_t batch = max_pieces;
    std::array<iovec, batch> window;
    std::size_t next = 0;  // the first piece not yet all out
    std::size_t done = 0;  // bytes of it that are
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < batch; ++i) {
            const std::size_t skip = i == next ? done : 0;
            if (pieces[i].iov_len > skip)
                window[count++] = {static_cast<char*>(pieces[i].iov_base) + skip, pieces[i].iov_len - skip};
        }
        if (count == 0)
            return 0;
        const ssize_t n = ::writev(fd, window.data(), static_cast<int>(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        // Steps over what went out, empty pieces included.
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size()) {
            const std::size_t rest = pieces[next].iov_len - done;
            if (rest > left) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
    return 0;
}

output_file::~output_file()
{
    discard();
}

int output_file::open(const std::string& name)
{
    name_ = name;
    struct stat st;
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced by another file.
        in_place_ = true;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd < 0 ? errno : attach(fd);
    }
    if (exists)
        existing_ = file_id{st.st_dev, st.st_ino};
    if (const int err = resolve_links(name, target_))
        return err;
    const std::string folder = folder_of(target_);
    base_ = target_.substr(folder.size());
    const char* const folder_name = folder.empty() ? "." : folder.c_str();
    struct stat dir;
    if (::stat(folder_name, &dir) == 0)
        folder_ = file_id{dir.st_dev, dir.st_ino};
    // The short temporary name would pass where the real one cannot.
    const long name_max = ::pathconf(folder_name, _PC_NAME_MAX);
    if (name_max > 0 && base_.size() > static_cast<std::size_t>(name_max))
        return ENAMETOOLONG;

    std::string temporary;
    const int fd = create_temporary(folder, temporary);
    if (fd < 0)
        return errno;
    temp_ = temporary;
    // The replaced file's owner (where the system lets us) and mode stay;
    // a new file has what creating it gave.
    const bool owner_kept = exists && ::fchown(fd, st.st_uid, st.st_gid) == 0;
    static_cast<void>(owner_kept);
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        ::close(fd);
        discard();
        return err;
    }
    if (const int err = attach(fd)) {
        discard();
        return err;
    }
    return 0;
}

int output_file::attach(int fd)
{
    descriptor_ = {fd, &error_};
    // Writable and readable, so a writer may go back to complete a header.
    stream_ = ::fopencookie(&descriptor_, "w+", {read_fd, write_fd, seek_fd, close_fd});
    if (stream_)
        return 0;
    const int err = errno;
    ::close(fd);
    return err;
}

void output_file::note(int err)
{
    if (error_ == 0)
        error_ = err != 0 ? err : EIO;
}

void output_file::write(const void* bytes, std::size_t length)
{
    if (length != 0 && stream_ && std::fwrite(bytes, 1, length, stream_) != length)
        note(errno);
}

void output_file::write(std::span<const iovec> pieces)
{
    if (!stream_)
        return;
    // What the stream holds goes first; the stream then stands where the
    // pieces end, as its own writes go to the descriptor's position.
    if (std::fflush(stream_) != 0) {
        note(errno);
        return;
    }
    if (const int err = write_pieces(descriptor_.fd, pieces))
        note(err);
}

void output_file::print(const char* fmt, ...)
{
    if (!stream_)
        return;
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vfprintf(stream_, fmt, args);
    va_end(args);
    if (n < 0)
        note(errno);
}

int output_file::close()
{
    if (stream_) {
        errno = 0;
        if (std::fflush(stream_) != 0 || std::ferror(stream_))
            note(errno);
        if (std::fclose(stream_) != 0)
            note(errno);
        stream_ = nullptr;
    }
    return error_;
}

int output_file::commit()
{
    if (const int err = close()) {
        discard();
        return err;
    }
    if (temp_.empty())
        return 0;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        note(errno);
        discard();
        return error_;
    }
    temp_.clear();
    return 0;
}

void output_file::discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::optional<output_file::target_key> output_file::key() const
{
    if (in_place_)
        return std::nullopt;
    if (existing_)
        return target_key{*existing_, std::string()};
    if (folder_)
        return target_key{*folder_, base_};
    return std::nullopt;
}

output_set::opened output_set::open(const std::string& name, bool explains_failure)
{
    auto file = std::make_unique<output_file>();
    if (const int err = file->open(name))
        return {nullptr, err, refusal::none};
    for (const file_id& input : inputs_)
        if (file->lands_on(input))
            return {nullptr, 0, refusal::input};
    if (const auto key = file->key(); key && !targets_.insert(*key).second)
        return {nullptr, 0, refusal::repeated};
    files_.push_back({std::move(file), explains_failure});
    return {files_.back().file.get(), 0, refusal::none};
}

int output_set::commit(const output_file** failed, bool run_failed)
{
    // After a failed run, an explaining output that failed too is dropped:
    // its failure is part of what the caller already knows.
    auto wanted = [run_failed](const entry& e) { return !run_failed || (e.explains_failure && e.file->close() == 0); };
    for (const entry& e : files_)
        if (wanted(e))
            if (const int err = e.file->close()) {
                *failed = e.file.get();
                return err;
            }
    for (const entry& e : files_)
        if (wanted(e))
            if (const int err = e.file->commit()) {
                *failed = e.file.get();
                return err;
            }
    return 0;
}

std::vector<std::string> output_set::names() const
{
    std::vector<std::string> list;
    for (const entry& e : files_)
        list.push_back(e.file->name());
    return list;
}

} // namespace ostrel
