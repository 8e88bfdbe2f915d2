// Time from a one-line change to its diagnostics, through ostrel-lsp as an
// editor runs it: a pipe each way, the whole text sent with every change.
//
//   lsp_bench SERVER LINES CHANGES
//
// Prints the median, the fastest and the slowest of CHANGES changes to a
// source of LINES lines.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using json = nlohmann::json;

// Blocks of 50 lines: a split point, an entry point, then code that calls
// the block before and jumps inside its own.
std::string source_of(long lines)
{
    std::string text;
    for (long k = 0; k < lines; ++k) {
        const long block = k / 50;
        switch (k % 50) {
        case 0:
            text += ".split\n";
            break;
        case 1:
            text += ".export f" + std::to_string(block) + " 1 x\n";
            break;
        // Block 0 has no block before it, so a nop takes the place of the call.
        case 10:
            text += block > 0 ? "        call f" + std::to_string(block - 1) + "\n" : "        nop\n";
            break;
        case 20:
            text += "        jmp f" + std::to_string(block) + "\n";
            break;
        default:
            // The filler follows k itself, not the place in the block: k = 2, 3, 4 give add, ldib
            // 5, ldiw 300. The ldib 5 lines are what main looks for to edit.
            text += k % 3 == 0 ? "        ldib 5\n" : k % 3 == 1 ? "        ldiw 300\n" : "        add\n";
            break;
        }
    }
    return text;
}

struct server_pipe {
    int to = -1, from = -1;
    pid_t pid = -1;
    // Bytes read but not yet returned as a message. One read may end inside a message or run into
    // the next, so the rest must outlive a call to receive.
    std::string pending;

    void send(const json& message)
    {
        const std::string body = message.dump();
        const std::string data = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // A pipe may take only part of a large message, so the loop goes on from the first
        // unwritten byte.
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(to, data.data() + done, data.size() - done);
            if (n <= 0) {
                std::perror("lsp_bench: write");
                std::exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
    }

    json receive()
    {
        for (;;) {
            const std::size_t blank = pending.find("\r\n\r\n");
            if (blank != std::string::npos) {
                // The number is taken after the first colon, so Content-Length has to be the first
                // header. stoul skips the blank and stops at the carriage return.
                const std::size_t length = std::stoul(pending.substr(pending.find(':') + 1, blank));
                // The 4 is the blank line's "\r\n\r\n". For "Content-Length: 2" blank is 17, so
                // the message is complete at 17 + 4 + 2 = 23 bytes; with fewer, the loop reads
                // more.
                if (pending.size() >= blank + 4 + length) {
                    json message = json::parse(pending.substr(blank + 4, length));
                    pending.erase(0, blank + 4 + length);
                    return message;
                }
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(from, chunk, sizeof chunk);
            if (n <= 0) {
                std::fprintf(stderr, "lsp_bench: the server closed its output\n");
                std::exit(1);
            }
            pending.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits for the diagnostics of `version`; returns how many there were.
    std::size_t diagnostics_of(int version)
    {
        for (;;) {
            // Other messages, and diagnostics of another version or with none, are dropped here.
            const json m = receive();
            if (m.value("method", "") == "textDocument/publishDiagnostics" &&
                m["params"].value("version", -1) == version)
                return m["params"]["diagnostics"].size();
        }
    }
};

server_pipe start(const char* program)
{
    // Named from the server's side: it reads in[0] and writes out[1], while the benchmark keeps
    // in[1] and out[0].
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        std::perror("lsp_bench: pipe");
        std::exit(1);
    }
    server_pipe s;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(program, program, static_cast<char*>(nullptr));
        std::perror("lsp_bench: exec");
        // _Exit skips the exit handlers and stdio buffers that the child copied from its parent.
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    s.to = in[1];
    s.from = out[0];
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: lsp_bench SERVER LINES CHANGES\n");
        return 2;
    }
    const long lines = std::atol(argv[2]);
    const int changes = std::atoi(argv[3]);
    server_pipe s = start(argv[1]);
    const char* uri = "file:///bench.ost";
    s.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
    s.receive();
    s.send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
    std::string text = source_of(lines);
    s.send({{"jsonrpc", "2.0"},
            {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "ostrel"}, {"version", 0}, {"text", text}}}}}});
    // Waiting here keeps the first analysis of the text out of the first timed change.
    const std::size_t found = s.diagnostics_of(0);
    // One operand in the middle of the source, changed back and forth.
    const std::size_t middle = text.find("ldib 5", text.size() / 2);
    std::vector<double> ms;
    for (int v = 1; v <= changes; ++v) {
        // Offset 5 in "ldib 5" is the digit. Odd versions write 6 and even ones 5, so each text
        // differs from the last while its length stays the same.
        text[middle + 5] = v % 2 ? '6' : '5';
        // The clock starts before send, so the time includes building and writing the JSON as well
        // as parsing the answer.
        const auto begin = std::chrono::steady_clock::now();
        s.send({{"jsonrpc", "2.0"},
                {"method", "textDocument/didChange"},
                {"params",
                 {{"textDocument", {{"uri", uri}, {"version", v}}},
                  {"contentChanges", json::array({{{"text", text}}})}}}});
        // Waiting for this version before the next change keeps the changes from overlapping.
        s.diagnostics_of(v);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    s.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    // The answer to shutdown is awaited before exit is sent, as the protocol asks.
    s.receive();
    s.send({{"jsonrpc", "2.0"}, {"method", "exit"}});
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    // Sorting puts the fastest first and the slowest last. With an even count the median is the
    // upper middle one: ms[2] of four.
    std::sort(ms.begin(), ms.end());
    std::printf("%ld lines, %zu bytes, %zu diagnostics: one-line change to publishDiagnostics median %.1f ms "
                "(fastest %.1f, slowest %.1f, %d changes); server exit status %d\n",
                lines, text.size(), found, ms[ms.size() / 2], ms.front(), ms.back(), changes,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
