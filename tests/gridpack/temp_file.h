// Scratch streams for the codec tests: a temporary file holding given bytes,
// everything a stream holds, and a whole Huffman encoding.
#pragma once

#include "huffman.h"

#include <cstdio>
#include <memory>
#include <vector>

using bytes = std::vector<unsigned char>;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

inline file_ptr temp_file_with(const bytes& contents)
{
    file_ptr f(std::tmpfile());
    if (!contents.empty())
        std::fwrite(contents.data(), 1, contents.size(), f.get());
    std::rewind(f.get());
    return f;
}

inline bytes file_contents(std::FILE* f)
{
    std::rewind(f);
    bytes out;
    for (int c; (c = std::fgetc(f)) != EOF;)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

inline bytes encode(const bytes& data)
{
    file_ptr f(std::tmpfile());
    fhuffmaninit_write();
    for (unsigned char b : data)
        fhuffmanputc(b, f.get());
    fhuffmanflush(f.get());
    return file_contents(f.get());
}
