// ostrel-lsp: the language server on standard input and output.
#include "server.h"

#include "ostrel_version.h"
#include "safe_text.h"

#include <cstdio>
#include <cstring>
#include <iostream>

// Options are taken in order, and the first that settles the outcome ends the run: version and
// help return 0, an unknown option returns 2 before any message is read. Otherwise the process
// returns what serve returns.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("ostrel-lsp %s\n%s\n", OSTREL_VERSION, OSTREL_BANNER_NOTICE);
            return 0;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: ostrel-lsp [--stdio]\n"
                        "The Ostrel language server: the Language Server Protocol on standard input and output.\n"
                        "  --stdio        the only transport, accepted for clients that pass it\n"
                        "  -h, --help     this text\n"
                        "  -V, --version  the version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--stdio") != 0) {
            std::fprintf(stderr, "ostrel-lsp: unknown option %s (see ostrel-lsp --help)\n",
                         ostrel::printable(argv[i]).c_str());
            return 2;
        }
    }
    // This has to come before the first use of the standard streams. The printf calls above all
    // lead to a return, so stdio output never mixes with the messages.
    std::ios::sync_with_stdio(false);
    return ostrel::lsp::serve(*std::cin.rdbuf(), *std::cout.rdbuf());
}
