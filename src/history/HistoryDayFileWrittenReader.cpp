#include "history/HistoryDayFileDecoder.h"
#include "history/HistoryDayFileNumbers.h"

#include <string>

namespace quillby {

namespace {

using namespace history_detail;

// Reads exactly the form this program writes: no blanks, the keys in the order written, numbers,
// null where a value may be absent, and texts of ASCII without escapes. It walks the text once,
// straight into the record. Anything else (blanks, another key order, an escape, a byte beyond
// ASCII, an unknown provider, a number that does not convert) is not decided here and goes to
// the next reader, so every text reads exactly as it does with the general reader.
class WrittenDayFileReader {
public:
    // Nothing: not decided here.
    static std::optional<GlucoseHistoryDayFile> read(std::string_view plaintext)
    {
        WrittenDayFileReader in(plaintext);
        GlucoseHistoryDayFile result;
        std::optional<Number> schemaVersion;
        std::optional<std::string_view> source;
        std::optional<std::string_view> scope;
        if (!in.literal("{\"schemaVersion\":") || !(schemaVersion = in.number()) || !schemaVersion->inIntRange ||
            !in.literal(",\"source\":") || !(source = in.text()) || !in.literal(",\"accountScope\":") ||
            !(scope = in.text()) || !in.literal(",\"readings\":[")) {
            return std::nullopt;
        }
        result.schemaVersion = static_cast<int>(schemaVersion->value);
        result.source = *source;
        result.accountScope = *scope;
        if (!in.literal("]}")) {
            result.readings.reserve(in.readingsAhead());
            do {
                if (!in.reading(result.readings)) {
                    return std::nullopt;
                }
            } while (in.literal(","));
            if (!in.literal("]}")) {
                return std::nullopt;
            }
        }
        if (in.p_ != in.end_) {
            return std::nullopt;   // nothing may follow the record
        }
        return result;
    }

private:
    explicit WrittenDayFileReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    template <std::size_t N>
    bool literal(const char (&text)[N])
    {
        constexpr std::size_t length = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, text, length) != 0) {
            return false;
        }
        p_ += length;
        return true;
    }

    std::optional<Number> number() { return scanNumber(p_, end_); }
    std::optional<double> value() { return scanNumberValue(p_, end_); }

    std::optional<std::string_view> text()
    {
        if (p_ == end_ || *p_ != '"') {
            return std::nullopt;
        }
        const char *const first = ++p_;
        for (; p_ != end_; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                return std::string_view(first, static_cast<std::size_t>(p_++ - first));
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Room for the readings that follow: two objects each (a text holding braces only makes the
    // room larger), and no more than the smallest written reading would fill.
    std::size_t readingsAhead() const
    {
        constexpr std::size_t kSmallestReading =
            sizeof("{\"reading\":{\"mgdL\":0,\"trendString\":\"\",\"date\":0,\"sampleDuration\":0,\"source\":null},\"fetchedAt\":0}") - 1;
        return std::min(count(p_, end_, '{') / 2, static_cast<std::size_t>(end_ - p_) / kSmallestReading + 1);
    }

    // How often `byte` occurs in [p, end): counted in blocks small enough for one byte per
    // count, which the compiler turns into wide compares.
    static std::size_t count(const char *p, const char *end, char byte)
    {
        std::size_t total = 0;
        while (p != end) {
            const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(end - p), 255);
            unsigned char found = 0;
            for (std::size_t i = 0; i < block; ++i) {
                found = static_cast<unsigned char>(found + (p[i] == byte ? 1 : 0));
            }
            total += found;
            p += block;
        }
        return total;
    }

    bool reading(GlucoseHistoryStoredReadings &readings)
    {
        std::optional<double> mgdL;
        std::optional<std::string_view> trend;
        std::optional<double> date;
        std::optional<double> sampleDuration;
        GlucoseProvider source = GlucoseProvider::dexcom;
        std::optional<double> fetchedAt;
        if (!literal("{\"reading\":{\"mgdL\":") || !(mgdL = value()) || !literal(",\"trendString\":") ||
            !(trend = text()) || !literal(",\"date\":") || !(date = value()) || !literal(",\"sampleDuration\":")) {
            return false;
        }
        if (!literal("null") && !(sampleDuration = value())) {
            return false;
        }
        if (!literal(",\"source\":")) {
            return false;
        }
        if (!literal("null")) {
            const std::optional<std::string_view> provider = text();
            if (provider == std::string_view("libreLinkUp")) {
                source = GlucoseProvider::libreLinkUp;
            } else if (provider != std::string_view("dexcom")) {
                return false;
            }
        }
        if (!literal("},\"fetchedAt\":") || !(fetchedAt = value()) || !literal("}")) {
            return false;
        }
        // Filled in place, as the reading's constructor would; a trend like the one before takes
        // that reading's arrow.
        GlucoseHistoryStoredReading &entry = readings.emplace_back();
        const GlucoseHistoryStoredReading *previous = readings.size() > 1 ? &readings[readings.size() - 2] : nullptr;
        GlucoseReading &reading = entry.reading;
        reading.mgdL = *mgdL;
        reading.date = dateFromReferenceSeconds(*date);
        reading.sampleDuration = keptSampleDuration(sampleDuration);
        reading.source = source;
        reading.trendString.assign(*trend);
        if (previous && previous->reading.trendString == *trend) {
            reading.trendArrow = previous->reading.trendArrow;
        } else {
            reading.trendArrow = GlucoseReading::trendArrowFor(reading.trendString);
        }
        entry.fetchedAt = dateFromReferenceSeconds(*fetchedAt);
        return true;
    }

    const char *p_;
    const char *end_;
};

} // namespace

namespace history_detail {

std::optional<GlucoseHistoryDayFile> decodeHistoryDayFileAsWritten(std::string_view plaintext)
{
    return WrittenDayFileReader::read(plaintext);
}

} // namespace history_detail

} // namespace quillby
