// The runner's --formats check: the messages of a run in the gnu or json
// format against those of the same run in the default one.
#pragma once

#include <string>
#include <vector>

enum class message_style { gnu, json };

// What is wrong with `actual`, the standard error of `program` (assembler or
// disassembler) in `style`, given `plain`, its default messages. For the
// assembler, `source` is the source as gnu messages name it. Empty: nothing.
std::vector<std::string> check_message_formats(const std::string& program, const std::string& source,
                                               message_style style, const std::string& plain,
                                               const std::string& actual);

// The source an assembler command line reads, as its messages name it.
std::string assembler_source_name(const std::vector<std::string>& command);
