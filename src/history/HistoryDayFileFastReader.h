#pragma once

#include "history/GlucoseHistoryRecords.h"

#include <memory>
#include <optional>
#include <string_view>

namespace quillby::history_detail {

// The fast reader of day files, over simdjson's on-demand parser. It keeps the parser and its
// padded copy of the text from one file to the next (on one thread at a time), and makes them
// on its first file.
class FastDayFileReader {
public:
    FastDayFileReader();
    ~FastDayFileReader();
    FastDayFileReader(FastDayFileReader &&) noexcept;
    FastDayFileReader &operator=(FastDayFileReader &&) noexcept;

    // The record, or nothing when the text is left to the general reader.
    std::optional<GlucoseHistoryDayFile> read(std::string_view plaintext);

private:
    class Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace quillby::history_detail
