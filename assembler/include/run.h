// One assembly run: every stage's state in one record, made fresh for each
// run and handed to every stage, so that two runs never see each other.
#pragma once

#include "code_object.h"
#include "diagnostics.h"
#include "statement.h"
#include "target.h"
#include "tokenize.h"
#include "util.h"

#include <memory>

struct assembly_run {
    assembly_run();
    // One run, one record: a copy would be a second, stale run.
    assembly_run(const assembly_run&) = delete;
    assembly_run& operator=(const assembly_run&) = delete;

    target_settings target;
    tokenizer tok;
    diagnostics diag;
    statement_info statement;
    ostrel::output_set outputs;  // the named files the run writes, put in place together
    std::unique_ptr<code_object> obj;
};

// The room at the end of the current segment that bytes may fill without
// growth or a split: where write_byte would store them without either. A
// writer that stores bytes there itself then hands take_room their number.
struct segment_room {
    std::uint8_t* begin;
    std::uint8_t* end;
};
inline segment_room free_room(code_object* obj)
{
    segment* seg = obj->current_seg;
    const std::uint32_t limit = seg->alloc < obj->max_seg_size ? seg->alloc : obj->max_seg_size;
    std::uint8_t* next = seg->data.data() + seg->size;
    return {next, next + (seg->size < limit ? limit - seg->size : 0)};
}
inline void take_room(code_object* obj, std::uint32_t used) { obj->current_seg->size += used; }
