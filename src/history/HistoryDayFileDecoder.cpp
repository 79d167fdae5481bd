#include "history/HistoryDayFileDecoder.h"
#include "history/HistoryDayFileFastReader.h"

// Which reader decides a day file: the reader of the written form first, then the fast reader, and
// the general reader for any text the other two leave.

namespace quillby {

std::optional<GlucoseHistoryDayFile> decodeHistoryDayFile(const QByteArray &plaintext)
{
    return decodeHistoryDayFile(std::string_view(plaintext.constData(), static_cast<std::size_t>(plaintext.size())));
}

std::optional<GlucoseHistoryDayFile> decodeHistoryDayFile(std::string_view plaintext)
{
    return HistoryDayFileReader().decode(plaintext);
}

struct HistoryDayFileReader::Parser {
    history_detail::FastDayFileReader fast;
};

HistoryDayFileReader::HistoryDayFileReader() = default;
HistoryDayFileReader::~HistoryDayFileReader() = default;
HistoryDayFileReader::HistoryDayFileReader(HistoryDayFileReader &&) noexcept = default;
HistoryDayFileReader &HistoryDayFileReader::operator=(HistoryDayFileReader &&) noexcept = default;

std::optional<GlucoseHistoryDayFile> HistoryDayFileReader::decode(std::string_view plaintext)
{
    if (!parser_) {
        parser_ = std::make_unique<Parser>();
    }
    if (std::optional<GlucoseHistoryDayFile> day = history_detail::decodeHistoryDayFileAsWritten(plaintext)) {
        return day;
    }
    if (std::optional<GlucoseHistoryDayFile> day = parser_->fast.read(plaintext)) {
        return day;
    }
    return history_detail::decodeHistoryDayFileGenerally(plaintext);
}

} // namespace quillby
