// Shared start of the assembler's unit tests: the program-wide state as at
// start-up, and one fresh code object.
#pragma once

#include "ostrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using bytes = std::vector<std::uint8_t>;

class assembler_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        error_count = 0;
        lineno = 7;
        statement_line = 5;
        statement_keyword = nullptr;
        tokenizer_reset();
        reset_target_settings();
        check_endianness();
    }

    void TearDown() override { reset_target_settings(); }

    std::unique_ptr<code_object> obj = code_object_new();
};
