// Shared start of the assembler's unit tests: a fresh run, its messages on
// standard error as the program writes them, and its code object.
#pragma once

#include "label.h"
#include "notes.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using bytes = std::vector<std::uint8_t>;

class assembler_test : public ::testing::Test {
protected:
    assembler_test()
    {
        run.diag.sink = stderr;
        run.tok.lineno = 7;
        run.statement.statement_line = 5;
    }

    assembly_run run;
    std::unique_ptr<code_object>& obj = run.obj;
};
