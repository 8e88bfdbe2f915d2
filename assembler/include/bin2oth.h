// Builder of calculator variable files of the OTH type. It stands alone and
// uses nothing else of the assembler.
#pragma once

#include <cstdint>
#include <memory>

// Largest user data a variable file can carry.
inline constexpr std::uint32_t oth_max_user_data = 65511;

// Builds the whole file image: header, `indata`, extension trailer and
// checksum. `calctype` 0 makes a TI-89 file, anything else a TI-92 Plus file;
// a null `folder` means "main". On failure a line beginning with ERROR goes
// to standard error, the result is null and `outlength` is left alone.
std::unique_ptr<std::uint8_t[]> DataBuffer2OTHBuffer(int calctype, const char* folder, const char* varname,
                                                     const char* extension, std::uint32_t inlength,
                                                     const std::uint8_t* indata, std::uint32_t* outlength);
