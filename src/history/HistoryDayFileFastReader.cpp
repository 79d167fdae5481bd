/*
 * Decides a day file's JSON text with simdjson's on-demand parser, accepting only a narrow form
 * and returning nothing for anything else so that another reader can take it. The public reader
 * holds a Parser made on its first read; the Parser keeps a padded copy buffer and the simdjson
 * parser between calls, so repeated reads reuse their memory. read copies the text into the
 * buffer, walks the top object and passes the readings array to readReadings, which passes each
 * inner reading to readReading. Each object level records the keys it has met in a bit mask
 * through once, so a repeated or missing key rejects the text.
 */
#include "history/HistoryDayFileFastReader.h"

#include "history/HistoryDayFileNumbers.h"

#include <simdjson.h>

#include <cstring>
#include <memory>

namespace quillby::history_detail {

// Reads the form this program writes: each record's known keys once, numbers and plain texts
// (no escapes), nothing else. Anything outside that form (an unknown or repeated key, an escape,
// a byte order mark, a malformed or out-of-range number, invalid JSON) is not decided here: the
// caller hands the text to the general reader, so every text reads exactly as it does there.
class FastDayFileReader::Parser {
public:
    // Nothing: not decided here.
    std::optional<GlucoseHistoryDayFile> read(std::string_view plaintext)
    {
        namespace od = simdjson::ondemand;
        // Returning nothing instead of failing hands an oversized text to the caller's next
        // reader; the limit is 64 << 20 bytes, that is 64 MiB.
        if (plaintext.size() > kLargestText) {
            return std::nullopt;
        }
        // simdjson reads up to SIMDJSON_PADDING bytes past the text, so the buffer must hold the
        // text plus that padding; it only grows and never shrinks.
        reservePadded(plaintext.size());
        // The guard keeps memcpy from seeing the null data pointer an empty view may carry, which
        // is undefined even with size zero.
        if (!plaintext.empty()) {
            std::memcpy(padded_.get(), plaintext.data(), plaintext.size());
        }
        // The padding is zeroed on every call because a reused buffer would otherwise hold bytes
        // of an earlier, longer text after this one.
        std::memset(padded_.get() + plaintext.size(), 0, simdjson::SIMDJSON_PADDING);
        od::document document;
        // capacity_ tells simdjson how many bytes of the buffer are readable, which is at least
        // the text size plus the padding.
        if (parser_.iterate(simdjson::padded_string_view(padded_.get(), plaintext.size(), capacity_)).get(document) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        od::object top;
        if (document.get_object().get(top) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        GlucoseHistoryDayFile result;
        // Bits: readings 1, schemaVersion 2, source 4, accountScope 8, so all four keys give 15.
        unsigned seen = 0;
        for (auto entry : top) {
            od::field field;
            if (std::move(entry).get(field) != simdjson::SUCCESS) {
                return std::nullopt;
            }
            const od::raw_json_string key = field.key();
            od::value &value = field.value();
            // unsafe_is_equal compares the key's raw bytes, so a key written with escapes matches
            // none of these and falls to the final else.
            if (key.unsafe_is_equal("readings")) {
                if (!once(seen, 1) || !readReadings(value, result.readings)) {
                    return std::nullopt;
                }
            } else if (key.unsafe_is_equal("schemaVersion")) {
                std::optional<Number> number;
                // The value is only cast to int after inIntRange confirms it fits.
                if (!once(seen, 2) || !(number = numberOf(value)) || !number->inIntRange) {
                    return std::nullopt;
                }
                result.schemaVersion = static_cast<int>(number->value);
            } else if (key.unsafe_is_equal("source")) {
                std::optional<std::string_view> text;
                if (!once(seen, 4) || !(text = textOf(value))) {
                    return std::nullopt;
                }
                result.source = *text;
            } else if (key.unsafe_is_equal("accountScope")) {
                std::optional<std::string_view> text;
                if (!once(seen, 8) || !(text = textOf(value))) {
                    return std::nullopt;
                }
                result.accountScope = *text;
            } else {
                return std::nullopt;
            }
        }
        // Nothing may follow the record.
        if (seen != 15 || document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
            return std::nullopt;
        }
        return result;
    }

private:
    // Texts beyond this are left to the general reader (the parser's memory grows to a text's size).
    static constexpr std::size_t kLargestText = std::size_t{64} << 20;

    // Sets the bit on first use and returns false on any repeat, which makes every caller reject
    // the text.
    static bool once(unsigned &seen, unsigned bit)
    {
        if ((seen & bit) != 0) {
            return false;
        }
        seen |= bit;
        return true;
    }

    static bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The value's JSON text without the blanks the parser keeps after it.
    static std::optional<std::string_view> tokenOf(simdjson::ondemand::value &value)
    {
        std::string_view token = value.raw_json_token();
        // Trimming lets numberOf require that the scanner consume the whole token, with no
        // trailing blanks counted as extra content.
        while (!token.empty() && isJsonSpace(token.back())) {
            token.remove_suffix(1);
        }
        return token;
    }

    static std::optional<Number> numberOf(simdjson::ondemand::value &value)
    {
        const std::optional<std::string_view> token = tokenOf(value);
        if (!token || token->empty()) {
            return std::nullopt;
        }
        const char *cursor = token->data();
        const char *const end = cursor + token->size();
        // scanNumber moves cursor past the characters it consumes, so a cursor short of end means
        // the token held more than the number.
        std::optional<Number> number = scanNumber(cursor, end);
        if (cursor != end) {
            return std::nullopt;   // more than one number
        }
        return number;
    }

    // A JSON text without escapes or control characters, as its bytes (the parser has checked
    // that the whole document is UTF-8).
    static std::optional<std::string_view> textOf(simdjson::ondemand::value &value)
    {
        const std::optional<std::string_view> token = tokenOf(value);
        // The token must be at least the two quotes; for example the token "" gives an empty text.
        if (!token || token->size() < 2 || token->front() != '"' || token->back() != '"') {
            return std::nullopt;
        }
        const std::string_view text = token->substr(1, token->size() - 2);
        for (const char c : text) {
            // Rejecting any backslash sends every escaped string to the other readers, so the
            // bytes returned here are the string's value with no decoding needed.
            if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
        }
        // Taken as a string, so that the parser moves past it checking what follows: a text left
        // to be skipped would let a colon after it pass as if the text were a key.
        simdjson::ondemand::raw_json_string raw;
        if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return text;
    }

    // Whether the value starts like null (isNull then tells whether it is one).
    static bool isNullToken(simdjson::ondemand::value &value)
    {
        simdjson::ondemand::json_type type{};
        return value.type().get(type) == simdjson::SUCCESS && type == simdjson::ondemand::json_type::null;
    }

    static bool isNull(simdjson::ondemand::value &value)
    {
        bool null = false;
        return value.is_null().get(null) == simdjson::SUCCESS && null;
    }

    static bool readReadings(simdjson::ondemand::value &value, GlucoseHistoryStoredReadings &readings)
    {
        namespace od = simdjson::ondemand;
        od::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) {
            return false;
        }
        // count_elements scans the array ahead of iteration, letting the vector be reserved once
        // for every reading.
        std::size_t count = 0;
        if (array.count_elements().get(count) != simdjson::SUCCESS) {
            return false;
        }
        readings.reserve(count);
        for (auto element : array) {
            od::value item;
            od::object stored;
            if (std::move(element).get(item) != simdjson::SUCCESS || item.get_object().get(stored) != simdjson::SUCCESS) {
                return false;
            }
            // Filled in place: a day holds some 1440 readings, each copied once here and not again.
            GlucoseHistoryStoredReading &entry = readings.emplace_back();
            // Bits: reading 1, fetchedAt 2; the check after the loop requires both.
            unsigned seen = 0;
            for (auto member : stored) {
                od::field field;
                if (std::move(member).get(field) != simdjson::SUCCESS) {
                    return false;
                }
                const od::raw_json_string key = field.key();
                if (key.unsafe_is_equal("reading")) {
                    if (!once(seen, 1) || !readReading(field.value(), entry.reading)) {
                        return false;
                    }
                } else if (key.unsafe_is_equal("fetchedAt")) {
                    std::optional<Number> fetchedAt;
                    if (!once(seen, 2) || !(fetchedAt = numberOf(field.value()))) {
                        return false;
                    }
                    // fetchedAt accepts any number numberOf returns; no range is checked here
                    // before the conversion.
                    entry.fetchedAt = dateFromReferenceSeconds(fetchedAt->value);
                } else {
                    return false;
                }
            }
            if (seen != 3) {
                return false;
            }
        }
        // A final cross-check that exactly the counted elements were read.
        return readings.size() == count;
    }

    // Fills `reading` (a default one) as the reading's constructor would.
    static bool readReading(simdjson::ondemand::value &value, GlucoseReading &reading)
    {
        namespace od = simdjson::ondemand;
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        std::optional<Number> mgdL;
        std::optional<std::string_view> trend;
        std::optional<Number> date;
        std::optional<double> sampleDuration;
        // A reading with no source, or a null one, keeps this default.
        GlucoseProvider source = GlucoseProvider::dexcom;
        unsigned seen = 0;
        for (auto entry : object) {
            od::field field;
            if (std::move(entry).get(field) != simdjson::SUCCESS) {
                return false;
            }
            const od::raw_json_string key = field.key();
            od::value &fieldValue = field.value();
            if (key.unsafe_is_equal("mgdL")) {
                if (!once(seen, 1) || !(mgdL = numberOf(fieldValue))) {
                    return false;
                }
            } else if (key.unsafe_is_equal("trendString")) {
                if (!once(seen, 2) || !(trend = textOf(fieldValue))) {
                    return false;
                }
            } else if (key.unsafe_is_equal("date")) {
                if (!once(seen, 4) || !(date = numberOf(fieldValue))) {
                    return false;
                }
            } else if (key.unsafe_is_equal("sampleDuration")) {
                if (!once(seen, 8)) {
                    return false;
                }
                // A null sampleDuration leaves it unset so the default below applies; a token that
                // starts like null but is not exactly null rejects the text.
                if (!isNullToken(fieldValue)) {
                    const std::optional<Number> number = numberOf(fieldValue);
                    if (!number) {
                        return false;
                    }
                    sampleDuration = number->value;
                } else if (!isNull(fieldValue)) {
                    return false;
                }
            } else if (key.unsafe_is_equal("source")) {
                if (!once(seen, 16)) {
                    return false;
                }
                // An unknown provider name, or a text with escapes, rejects the whole file rather
                // than falling back to the default.
                if (!isNullToken(fieldValue)) {
                    const std::optional<std::string_view> text = textOf(fieldValue);
                    const std::optional<GlucoseProvider> provider =
                        text ? glucoseProviderFromRaw(std::string(*text)) : std::nullopt;
                    if (!provider) {
                        return false;
                    }
                    source = *provider;
                } else if (!isNull(fieldValue)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        // mgdL, trendString and date (bits 1, 2 and 4) are required while sampleDuration and
        // source are optional; this check is what makes the dereferences below valid.
        if ((seen & 7) != 7) {
            return false;
        }
        // Absent or null gives 300; a non-finite or non-positive value gives 60; anything larger
        // is capped at 900. For example 0 becomes 60, 1200 becomes 900 and 30 stays 30.
        double duration = 300;
        if (sampleDuration) {
            duration = *sampleDuration;
            if (!std::isfinite(duration) || !(duration > 0)) {
                duration = 60;
            }
            duration = std::min(duration, 900.0);
        }
        reading.mgdL = mgdL->value;
        reading.date = dateFromReferenceSeconds(date->value);
        reading.sampleDuration = duration;
        reading.source = source;
        reading.trendString.assign(*trend);
        // The arrow is derived from the text just stored, so the two always agree.
        reading.trendArrow = GlucoseReading::trendArrowFor(reading.trendString);
        return true;
    }

    void reservePadded(std::size_t size)
    {
        const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
        if (needed > capacity_) {
            // make_unique_for_overwrite leaves the bytes uninitialized; read's copy and memset
            // fill every byte the parser reads. The old buffer's contents are discarded, which is
            // fine because each read copies its text afresh.
            padded_ = std::make_unique_for_overwrite<char[]>(needed);
            capacity_ = needed;
        }
    }

    simdjson::ondemand::parser parser_;
    std::unique_ptr<char[]> padded_;
    std::size_t capacity_ = 0;
};

FastDayFileReader::FastDayFileReader() = default;
FastDayFileReader::~FastDayFileReader() = default;
FastDayFileReader::FastDayFileReader(FastDayFileReader &&) noexcept = default;
FastDayFileReader &FastDayFileReader::operator=(FastDayFileReader &&) noexcept = default;

std::optional<GlucoseHistoryDayFile> FastDayFileReader::read(std::string_view plaintext)
{
    // Made on first use; a moved-from reader has a null parser_, so reading through it builds a
    // new one.
    if (!parser_) {
        parser_ = std::make_unique<Parser>();
    }
    return parser_->read(plaintext);
}

std::optional<GlucoseHistoryDayFile> decodeHistoryDayFileQuickly(std::string_view plaintext)
{
    // A temporary reader, so its buffer and parser memory are released after this one text;
    // repeated reads should keep a FastDayFileReader instead.
    return FastDayFileReader().read(plaintext);
}

} // namespace quillby::history_detail
