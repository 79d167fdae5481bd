/*
 * Decodes a day file by streaming its JSON as SAX events into DayFileHandler, which keeps a stack
 * of contexts (the top object, the readings array, a stored entry, its reading, or a skipped
 * value) and fills the record as values arrive. A key the record knows that holds the wrong kind
 * of value stops the parse at once. Any other key is skipped whole, however deeply it nests. A
 * reading and its stored entry are gathered as pending fields and appended only when their objects
 * close. decodeHistoryDayFileGenerally accepts the result only when the parse ends and the top
 * object closed with every required field seen.
 */
#include "history/HistoryDayFileDecoder.h"
#include "history/HistoryDayFileNumbers.h"

#include <cmath>
#include <string>
#include <vector>

// The general reader of day files: a streaming JSON reader that takes any text and decides it.
// The quicker readers give exactly its answer for every text they decide.

namespace quillby {

namespace {

using namespace history_detail;

using Json = nlohmann::json;

// Each callback returns false to abort the parse. The handler is then abandoned, so partial state
// in `result` is never returned.
class DayFileHandler final : public nlohmann::json_sax<Json> {
public:
    // Filled in place as the parse goes. A repeated top key overwrites the earlier value, and a
    // repeated "readings" array starts the list over.
    GlucoseHistoryDayFile result;

    bool null() override { return scalar(std::nullopt, nullptr); }
    bool boolean(bool) override { return scalar(std::nullopt, nullptr, true); }
    bool number_integer(number_integer_t value) override
    {
        // Negative integers arrive here. For example, -5 is integral and within int range, while
        // -3000000000 is integral but not within int range.
        Number number{static_cast<double>(value), true,
                       value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()};
        return scalar(number, nullptr);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        // Non-negative integers arrive here. 3000000000 fails the int check, so it is refused as a
        // schemaVersion.
        Number number{static_cast<double>(value), true, value <= static_cast<number_unsigned_t>(std::numeric_limits<int>::max())};
        return scalar(number, nullptr);
    }
    bool number_float(number_float_t value, const string_t &) override
    {
        // A float such as 2.0 counts as an integer in int range, so it is accepted as a
        // schemaVersion; 2.5 is not integral.
        const bool integral = std::isfinite(value) && std::trunc(value) == value;
        Number number{value, integral,
                      integral && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()};
        return scalar(number, nullptr);
    }
    bool string(string_t &value) override { return scalar(std::nullopt, &value); }
    bool binary(binary_t &) override { return scalar(std::nullopt, nullptr, true); }

    bool start_object(std::size_t) override
    {
        // The first object opened is the record itself; a top-level array is refused in
        // start_array.
        if (stack_.empty()) {
            stack_.push_back(Context::top);
            return true;
        }
        switch (stack_.back()) {
        case Context::readings:
            // Each stored entry starts empty, so no field of the previous entry carries over into
            // it.
            stored_ = PendingStored();
            stack_.push_back(Context::stored);
            return true;
        case Context::stored:
            if (key_ == "reading") {
                // Cleared for the same reason: a reading missing a field must fail in end() rather
                // than borrow one.
                reading_ = PendingReading();
                stack_.push_back(Context::reading);
                return true;
            }
            if (key_ == "fetchedAt") {
                return false;
            }
            break;
        case Context::top:
            // A known top key may not hold an object; an unknown key's object is skipped.
            if (isTopKey()) {
                return false;
            }
            break;
        case Context::reading:
            if (isReadingKey()) {
                return false;
            }
            break;
        case Context::skip:
            break;
        }
        // Nested objects under a skipped value push skip too, so every end event pops exactly what
        // its start pushed.
        stack_.push_back(Context::skip);
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (stack_.empty()) {
            return false;   // the record is an object
        }
        switch (stack_.back()) {
        case Context::top:
            // Clearing here keeps only the last "readings" array when the key repeats.
            if (key_ == "readings") {
                readingsSeen_ = true;
                result.readings.clear();
                stack_.push_back(Context::readings);
                return true;
            }
            if (isTopKey()) {
                return false;
            }
            break;
        case Context::readings:
            return false;   // a stored reading is an object
        case Context::stored:
            if (key_ == "reading" || key_ == "fetchedAt") {
                return false;
            }
            break;
        case Context::reading:
            if (isReadingKey()) {
                return false;
            }
            break;
        case Context::skip:
            break;
        }
        stack_.push_back(Context::skip);
        return true;
    }

    bool key(string_t &value) override
    {
        // Copied because the event's string is not kept; the next value event reads this key.
        key_ = value;
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

    bool complete() const
    {
        // Every required field must have arrived and the top object must have closed; a parse that
        // stops early leaves finished_ false.
        return finished_ && schemaVersion_ && sourceSeen_ && scopeSeen_ && readingsSeen_;
    }

private:
    // The context of the innermost open object or array, which decides how the next value under
    // key_ is taken.
    enum class Context { top, readings, stored, reading, skip };

    struct PendingReading {
        std::optional<double> mgdL;
        std::optional<std::string> trend;
        std::optional<double> date;
        std::optional<double> sampleDuration;
        std::optional<GlucoseProvider> source;
        bool invalid = false;
    };
    struct PendingStored {
        std::optional<GlucoseReading> reading;
        std::optional<double> fetchedAt;
    };

    bool isTopKey() const
    {
        return key_ == "schemaVersion" || key_ == "source" || key_ == "accountScope" || key_ == "readings";
    }
    bool isReadingKey() const
    {
        return key_ == "mgdL" || key_ == "trendString" || key_ == "date" || key_ == "sampleDuration" || key_ == "source";
    }

    // One scalar value under the current key. `other` marks booleans and binary values, which no
    // field of the record accepts.
    bool scalar(std::optional<Number> number, string_t *text, bool other = false)
    {
        // A bare scalar as the whole text is not a record.
        if (stack_.empty()) {
            return false;
        }
        // Null is the one value that reaches here with neither a number, a text, nor the `other`
        // mark.
        const bool isNull = !number && !text && !other;
        switch (stack_.back()) {
        case Context::skip:
            return true;
        case Context::readings:
            return false;   // a stored reading is an object
        case Context::top:
            if (key_ == "schemaVersion") {
                // A schemaVersion must be an integer that fits an int, whether it is written as 2
                // or as 2.0.
                if (!number || !number->inIntRange) {
                    return false;
                }
                schemaVersion_ = static_cast<int>(number->value);
            } else if (key_ == "source") {
                if (!text) {
                    return false;
                }
                result.source = *text;
                sourceSeen_ = true;
            } else if (key_ == "accountScope") {
                if (!text) {
                    return false;
                }
                result.accountScope = *text;
                scopeSeen_ = true;
            } else if (key_ == "readings") {
                return false;
            }
            return true;
        case Context::stored:
            if (key_ == "reading") {
                return false;   // null or a scalar where the reading belongs
            }
            if (key_ == "fetchedAt") {
                if (!number) {
                    return false;
                }
                // Unknown keys of a stored entry fall through this branch and are ignored.
                stored_.fetchedAt = dateFromReferenceSeconds(number->value);
            }
            return true;
        case Context::reading:
            if (key_ == "mgdL") {
                if (!number) {
                    return false;
                }
                reading_.mgdL = number->value;
            } else if (key_ == "trendString") {
                if (!text) {
                    return false;
                }
                reading_.trend = *text;
            } else if (key_ == "date") {
                if (!number) {
                    return false;
                }
                reading_.date = dateFromReferenceSeconds(number->value);
            } else if (key_ == "sampleDuration") {
                // Null and absence are the same for sampleDuration: both leave keptSampleDuration
                // to choose 300 s.
                if (isNull) {
                    reading_.sampleDuration.reset();
                } else if (!number) {
                    return false;
                } else {
                    reading_.sampleDuration = number->value;
                }
            } else if (key_ == "source") {
                if (isNull) {
                    reading_.source.reset();
                } else if (!text) {
                    return false;
                } else {
                    // A provider text the conversion does not know refuses the whole file; null
                    // falls back to dexcom in end().
                    reading_.source = glucoseProviderFromRaw(*text);
                    if (!reading_.source) {
                        return false;
                    }
                }
            }
            return true;
        }
        return false;
    }

    bool end()
    {
        if (stack_.empty()) {
            return false;
        }
        // Popped before the switch, so stack_.back() afterwards is the context that held the
        // finished value.
        const Context finished = stack_.back();
        stack_.pop_back();
        switch (finished) {
        case Context::reading: {
            // sampleDuration and source may be absent; mgdL, trendString and date may not.
            if (!reading_.mgdL || !reading_.trend || !reading_.date) {
                return false;
            }
            stored_.reading.emplace(*reading_.mgdL, std::move(*reading_.trend), *reading_.date,
                                    keptSampleDuration(reading_.sampleDuration),
                                    reading_.source.value_or(GlucoseProvider::dexcom));
            // Restores key_ to the stored entry's key for the reading, replacing the last key seen
            // inside the reading.
            key_ = "reading";
            return true;
        }
        case Context::stored:
            // A stored entry without both a reading and a fetchedAt refuses the file.
            if (!stored_.reading || !stored_.fetchedAt) {
                return false;
            }
            result.readings.push_back(GlucoseHistoryStoredReading{std::move(*stored_.reading), *stored_.fetchedAt});
            return true;
        case Context::top:
            finished_ = true;
            return true;
        case Context::readings:
        case Context::skip:
            return true;
        }
        return false;
    }

    // Empty before the record opens, and empty again once the top object closes.
    std::vector<Context> stack_;
    std::string key_;
    PendingReading reading_;
    PendingStored stored_;
    std::optional<int> schemaVersion_;
    bool sourceSeen_ = false;
    bool scopeSeen_ = false;
    bool readingsSeen_ = false;
    bool finished_ = false;

public:
    // Only called after complete(), which requires schemaVersion_, so the fallback of 0 is not
    // reached from decodeHistoryDayFileGenerally.
    int schemaVersion() const { return schemaVersion_.value_or(0); }
};

} // namespace

namespace history_detail {

std::optional<GlucoseHistoryDayFile> decodeHistoryDayFileGenerally(std::string_view plaintext)
{
    if (plaintext.empty()) {
        // An empty view may carry a null data pointer; an empty literal gives a real one, and the
        // empty range then fails to parse.
        plaintext = std::string_view("", 0);   // never a null pointer below
    }
    DayFileHandler handler;
    const char *begin = plaintext.data();
    bool parsed = false;
    try {
        // Returns false when a handler callback aborts the parse or the text is not JSON; any
        // std::exception raised meanwhile is treated the same way.
        parsed = Json::sax_parse(begin, begin + plaintext.size(), &handler);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // A parse that succeeds can still lack required fields, for example "{}", which the check on
    // complete() refuses.
    if (!parsed || !handler.complete()) {
        return std::nullopt;
    }
    handler.result.schemaVersion = handler.schemaVersion();
    return std::move(handler.result);
}

} // namespace history_detail

} // namespace quillby
