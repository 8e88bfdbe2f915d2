// Output files that appear complete or not at all. A file written under a
// name goes to a temporary file beside the one it replaces and is renamed
// over it only when every byte is out; a run that writes several files
// renames them only when all of them are complete.
#pragma once

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/uio.h>

namespace ostrel {

// Which file a name stands for: every spelling of its path and every link
// to it give the same one.
struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const file_id&) const = default;
};

// The regular file a name or an open stream stands for; nothing for a name
// that does not exist, a device, a pipe or a terminal, which no output can
// destroy by replacing it.
std::optional<file_id> regular_file_id(const char* name);
std::optional<file_id> regular_file_id(std::FILE* stream);

// Whether writing to `output` would replace the regular file `input`.
bool replaces(const char* output, const char* input);

// The most pieces one writev takes.
#ifdef IOV_MAX
inline constexpr std::size_t max_pieces = IOV_MAX;
#else
inline constexpr std::size_t max_pieces = 16;  // the least POSIX allows
#endif

// Writes the pieces in order with as few system calls as the system takes
// (writev, up to max_pieces a call), going on after a short write or an
// interruption: 0, or the system's error number.
int write_pieces(int fd, std::span<const iovec> pieces);

class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Removes the temporary file of an output that was never committed.
    ~output_file();

    // 0, or the system's error number when the output cannot be made. A
    // symbolic link is followed to the file it names, which is replaced
    // while the link stays; a device or a pipe is opened in place.
    int open(const std::string& name);

    std::FILE* stream() const { return stream_; }
    void write(const void* bytes, std::size_t length);
    // The pieces after everything written before, in one gathered write
    // where the system takes it: a whole file costs one call, not one a
    // buffer. The pieces need only live until it returns.
    void write(std::span<const iovec> pieces);
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Flushes and closes: 0, or the first error seen since open.
    int close();
    // Puts the complete file in place under its name: 0, or why not. An
    // output that failed is never put in place.
    int commit();
    // Throws the output away; the file under the name stays as it was.
    void discard();

    const std::string& name() const { return name_; }
    bool in_place() const { return in_place_; }
    // Where the output lands: the file it replaces, or the folder and name of
    // a file still to be made. Two outputs with one key land on one file; a
    // device or a pipe has none, as it may well be named twice.
    struct target_key {
        file_id file;
        std::string base;
        auto operator<=>(const target_key&) const = default;
    };
    std::optional<target_key> key() const;
    bool lands_on(const file_id& id) const { return existing_ && *existing_ == id; }

    // What the stream writes to, and where it notes a failure.
    struct descriptor {
        int fd;
        int* error;
    };

private:
    int attach(int fd);
    void note(int err);

    std::string name_;    // as given, for messages
    std::string target_;  // where the file lands: a link's end
    std::string temp_;    // empty when written in place or committed
    std::FILE* stream_ = nullptr;
    descriptor descriptor_{-1, nullptr};
    int error_ = 0;
    bool in_place_ = false;
    std::optional<file_id> existing_;  // the file replaced, when there is one
    std::optional<file_id> folder_;    // the folder it lands in, with base_
    std::string base_;
};

// The named outputs of one run, put in place together once all of them are
// complete; the regular files it reads from are never among them.
class output_set {
public:
    enum class refusal { none, input, repeated };
    struct opened {
        output_file* file = nullptr;  // null when refused or not made
        int error = 0;
        refusal why = refusal::none;
    };

    // A file the run reads, which no output may replace.
    void protect(const file_id& input) { inputs_.push_back(input); }
    // Outputs that land on a protected input or on a file opened before
    // (a device excepted) are refused. An output that explains a failure
    // (a listing of the errors) is put in place after a failed run too.
    opened open(const std::string& name, bool explains_failure = false);
    // Closes every output, then renames them into place in the order they
    // were opened, or none when any of them failed: 0, or the error with
    // `failed` naming the file. After a failed run only the outputs that
    // explain it are put in place; the others are left as they were.
    int commit(const output_file** failed, bool run_failed = false);
    // Names of the files, in the order opened, as given.
    std::vector<std::string> names() const;

private:
    std::vector<file_id> inputs_;
    // A set, as a Palm OS run opens a file per segment.
    std::set<output_file::target_key> targets_;
    struct entry {
        std::unique_ptr<output_file> file;
        bool explains_failure;
    };
    std::vector<entry> files_;
};

} // namespace ostrel
