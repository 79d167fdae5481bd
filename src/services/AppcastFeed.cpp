/*
 * Reads an appcast update feed into release items and compares release version strings. parse
 * first runs isWithinBounds, a byte scan that counts elements, attributes, namespace declarations
 * and nesting depth. It then walks the XML with QXmlStreamReader: it refuses a DTD, requires an
 * rss root holding a channel, and hands each item to readItem, which keeps only texts and links
 * that pass the length and scheme checks. compareVersions splits each version into number and word
 * parts with Parts and ranks them with compareParts; newest and enclosureFor choose one item and
 * one of its files.
 */
#include "services/AppcastFeed.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace quillby::appcast {

namespace {

// Matched against the namespace of elements and attributes; the literal "sparkle:" prefix is
// accepted as well, see isSparkle.
const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// Bounds on what one item may carry. A real version is a few characters and a title a line;
// anything longer is not a release this program can offer.
constexpr qsizetype kMaximumVersionLength = 64;
constexpr qsizetype kMaximumTitleLength = 256;
// Applied to the trimmed text before it is parsed as a URL.
constexpr qsizetype kMaximumLinkLength = 2048;

// A link from the feed is only offered when it is a secure web page.
QUrl webLink(const QString &text)
{
    // The length is checked on the trimmed text before parsing, so an overlong link is never
    // parsed.
    const QString trimmed = text.trimmed();
    if (trimmed.size() > kMaximumLinkLength) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // Only https with a non-empty host passes; an http link, or an https link without a host,
    // gives an empty URL.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return {};
    }
    return url;
}

// A version as people read it: short, on one line, with nothing invisible in it.
bool isPlainVersionText(const QString &text)
{
    if (text.size() > kMaximumVersionLength) {
        return false;
    }
    // Refuses controls, format characters such as zero-width joiners, and line and paragraph
    // separators. An empty text passes here; parse drops items whose version is empty.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const auto category = c.category();
        return category == QChar::Other_Control || category == QChar::Other_Format ||
               category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    });
}

// "localhost", "::1" or an IPv4 address in 127.0.0.0/8, written out in full.
bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost") || host == QLatin1String("::1")) {
        return true;
    }
    const QStringList parts = host.split(QLatin1Char('.'));
    // Only an address written as four dot-separated parts that begin with 127 counts, so the short
    // form "127.1" is not treated as loopback.
    if (parts.size() != 4 || parts.constFirst() != QLatin1String("127")) {
        return false;
    }
    return std::all_of(parts.begin(), parts.end(), [](const QString &part) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // Each part must be one to three ASCII digits with a value up to 255; the digit test
        // refuses the signs that toInt would accept.
        return ok && part.size() <= 3 && value >= 0 && value <= 255 &&
               std::all_of(part.begin(), part.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    });
}

// A file's address: a secure web address, or plain http to this machine (local test servers).
QUrl fileLink(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > kMaximumLinkLength) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const bool secure = url.scheme() == QLatin1String("https");
    // Plain http is allowed only when the host is loopback; any other scheme gives an empty URL.
    const bool local = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
    return secure || local ? url : QUrl();
}

QByteArray signatureBytes(QStringView text)
{
    // In abort mode any character outside Base64 is a failure, and only exactly 64 decoded bytes
    // count, which is 88 Base64 characters with padding.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 64 ? decoded.decoded : QByteArray();
}

bool isSparkle(const QXmlStreamReader &reader)
{
    // Either the namespace URI the reader resolved or the raw "sparkle:" prefix marks a Sparkle
    // element.
    return reader.namespaceUri() == kSparkleNamespace || reader.qualifiedName().startsWith(QLatin1String("sparkle:"));
}

// The item, or nothing when one of its texts is not one a release would have.
std::optional<AppcastItem> readItem(QXmlStreamReader &reader, const std::stop_token &stop)
{
    AppcastItem item;
    QUrl enclosure;
    // Runs until the item element ends or stop is requested; each branch either reads the child or
    // skips it, so the reader stays at the item's level.
    while (!stop.stop_requested() && reader.readNextStartElement()) {
        const auto name = reader.name();
        if (isSparkle(reader)) {
            if (name == QLatin1String("version")) {
                // When the element comes after the enclosure it overwrites that value, and when it
                // comes before, the enclosure's attribute is ignored, so the element wins in
                // either order.
                item.version = reader.readElementText().trimmed();
            } else if (name == QLatin1String("shortVersionString")) {
                item.shortVersion = reader.readElementText().trimmed();
            } else if (name == QLatin1String("releaseNotesLink")) {
                item.releaseNotesLink = webLink(reader.readElementText());
            } else {
                reader.skipCurrentElement();
            }
        } else if (name == QLatin1String("title")) {
            item.title = reader.readElementText().trimmed();
        } else if (name == QLatin1String("link")) {
            item.downloadLink = webLink(reader.readElementText());
        } else if (name == QLatin1String("enclosure")) {
            AppcastEnclosure file;
            for (const auto &attribute : reader.attributes()) {
                const bool sparkle = attribute.namespaceUri() == kSparkleNamespace ||
                                     attribute.qualifiedName().startsWith(QLatin1String("sparkle:"));
                // The enclosure's version attributes only fill values that are still empty.
                if (sparkle && attribute.name() == QLatin1String("version") && item.version.isEmpty()) {
                    item.version = attribute.value().trimmed().toString();
                } else if (sparkle && attribute.name() == QLatin1String("shortVersionString") &&
                           item.shortVersion.isEmpty()) {
                    item.shortVersion = attribute.value().trimmed().toString();
                } else if (sparkle && attribute.name() == QLatin1String("edSignature")) {
                    file.edSignature = signatureBytes(attribute.value());
                } else if (sparkle && attribute.name() == QLatin1String("os")) {
                    // The system name is trimmed and cut to 64 characters.
                    file.os = attribute.value().trimmed().left(kMaximumVersionLength).toString();
                } else if (!sparkle && attribute.name() == QLatin1String("url")) {
                    // The first enclosure whose url is an https web link becomes the fallback
                    // download link; a url that is not https leaves it empty, so a later enclosure
                    // can still fill it.
                    if (enclosure.isEmpty()) {
                        enclosure = webLink(attribute.value().toString());
                    }
                    file.url = fileLink(attribute.value().toString());
                    // insecureURL marks an address that was given but refused, so the file is
                    // still listed and can be told apart from one that had no url.
                    file.insecureURL = file.url.isEmpty() && !attribute.value().trimmed().isEmpty();
                } else if (!sparkle && attribute.name() == QLatin1String("length")) {
                    bool ok = false;
                    const qint64 length = attribute.value().trimmed().toLongLong(&ok);
                    // A negative or unparsable length is stored as -1, the value for "not stated".
                    file.length = ok && length >= 0 ? length : -1;
                }
            }
            // An enclosure without a url attribute, or with one that is only blank, is dropped.
            if (!file.url.isEmpty() || file.insecureURL) {
                item.enclosures.push_back(std::move(file));
            }
            // The attributes were read from the start tag; the enclosure's content is skipped.
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (item.downloadLink.isEmpty()) {
        // The item's own link wins; the enclosure's https address is used only when the item has
        // none.
        item.downloadLink = enclosure;
    }
    // One bad text drops the whole item, not just that field; an item with no version passes here
    // and is dropped by parse.
    if (!isPlainVersionText(item.version) || !isPlainVersionText(item.shortVersion) ||
        item.title.size() > kMaximumTitleLength) {
        return std::nullopt;
    }
    return item;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// ASCII punctuation, spaces and controls only separate parts.
bool isSeparator(QChar c)
{
    // Any character that is not ASCII is not a separator, so a Greek letter is part of a word.
    return c.unicode() < 0x80 && !isAsciiDigit(c) && !isAsciiLetter(c);
}

char16_t folded(QChar c)
{
    // Folds only A to Z; other letters compare by their code unit.
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? static_cast<char16_t>(c.unicode() + 0x20) : c.unicode();
}

// One part of a version: a release number (a run of ASCII digits, leading zeros dropped) or a
// word (a run of anything else that is not a separator).
struct Part {
    // A default Part is the number 0, which compareVersions uses for a version that has run out of
    // parts.
    bool isNumber = true;
    QStringView text = u"0";
};

// Walks a version's parts from the left.
class Parts {
public:
    explicit Parts(QStringView version) : version_(version) {}

    // The next part, or nothing when the version has no more.
    std::optional<Part> next()
    {
        // Separators are skipped, so "1..2" and "1-2" both give the parts 1 and 2.
        while (position_ < version_.size() && isSeparator(version_[position_])) {
            ++position_;
        }
        if (position_ == version_.size()) {
            return std::nullopt;
        }
        const qsizetype start = position_;
        const bool number = isAsciiDigit(version_[start]);
        // A run ends at a separator or where digits change to non-digits, so "10b2" gives 10, b
        // and 2.
        while (position_ < version_.size() && !isSeparator(version_[position_]) &&
               isAsciiDigit(version_[position_]) == number) {
            ++position_;
        }
        QStringView text = version_.sliced(start, position_ - start);
        // Leading zeros are removed but one "0" is kept, so "007" becomes "7" and "000" becomes
        // "0"; this lets numbers be compared by length first.
        while (number && text.size() > 1 && text.front() == QLatin1Char('0')) {
            text = text.sliced(1);
        }
        return Part{number, text};
    }

private:
    QStringView version_;
    qsizetype position_ = 0;
};

int compareUnits(QStringView a, QStringView b, bool fold)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t l = fold ? folded(a[i]) : a[i].unicode();
        const char16_t r = fold ? folded(b[i]) : b[i].unicode();
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    // When one text is a prefix of the other, the shorter one comes first.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Words rank below every number: "1.0b2" comes before "1.0" (a missing part counts as 0) and
// before "1.0.1". Numbers compare by value, words by their characters with ASCII letters
// folded to lower case.
int compareParts(const Part &a, const Part &b)
{
    if (a.isNumber != b.isNumber) {
        return a.isNumber ? 1 : -1;
    }
    // With leading zeros gone, a longer digit run is the larger number, so "10" beats "9" without
    // converting, and runs of any length cannot overflow.
    if (a.isNumber && a.text.size() != b.text.size()) {
        return a.text.size() < b.text.size() ? -1 : 1;
    }
    // Digit runs of equal length compare character by character, which matches their numeric
    // order; words compare with ASCII letters folded.
    return compareUnits(a.text, b.text, !a.isNumber);
}

// Finds `token` from `from`; the index just past it, or -1.
qsizetype skipPast(const QByteArray &bytes, qsizetype from, const char *token)
{
    const qsizetype found = bytes.indexOf(token, from);
    // Returns -1 when the token is not found, which isWithinBounds takes as unclosed markup.
    return found < 0 ? -1 : found + static_cast<qsizetype>(qstrlen(token));
}

bool startsAt(const QByteArray &bytes, qsizetype at, const char *token)
{
    const auto length = static_cast<qsizetype>(qstrlen(token));
    // The bounds check comes before memcmp, so a token near the end never reads past the data.
    return at + length <= bytes.size() && std::memcmp(bytes.constData() + at, token, static_cast<size_t>(length)) == 0;
}

bool isMarkupSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// Scans raw bytes without an XML parser. Each '<' starts a comment, CDATA, processing instruction,
// declaration, end tag or start tag; only start tags count towards the limits, and the text inside
// comments, CDATA and instructions is skipped.
bool isWithinBounds(const QByteArray &bytes)
{
    if (bytes.size() > kMaximumFeedBytes) {
        return false;
    }
    const qsizetype size = bytes.size();
    int elements = 0;
    int namespaces = 0;
    int depth = 0;
    qsizetype at = 0;
    while ((at = bytes.indexOf('<', at)) >= 0) {
        if (startsAt(bytes, at, "<!--")) {
            at = skipPast(bytes, at + 4, "-->");
        } else if (startsAt(bytes, at, "<![CDATA[")) {
            at = skipPast(bytes, at + 9, "]]>");
        } else if (startsAt(bytes, at, "<?")) {
            at = skipPast(bytes, at + 2, "?>");
        } else if (startsAt(bytes, at, "<!")) {
            at = skipPast(bytes, at + 2, ">");   // a declaration: the reader refuses it
        } else if (startsAt(bytes, at, "</")) {
            at = skipPast(bytes, at + 2, ">");
            // End tags lower the depth and self-closing tags never raise it, so the depth counts
            // open elements.
            --depth;
        } else {
            // A start tag: its name, then attributes up to ">" or "/>".
            if (++elements > kMaximumElements) {
                return false;
            }
            ++at;
            // Skips the element name up to whitespace, '>' or '/'.
            while (at < size && !isMarkupSpace(bytes[at]) && bytes[at] != '>' && bytes[at] != '/') {
                ++at;
            }
            int attributes = 0;
            bool closed = false;
            while (at < size) {
                while (at < size && isMarkupSpace(bytes[at])) {
                    ++at;
                }
                if (at >= size) {
                    break;
                }
                if (bytes[at] == '>') {
                    ++at;
                    closed = true;
                    ++depth;
                    break;
                }
                if (bytes[at] == '/') {
                    // Steps over the two characters of "/>" without raising the depth.
                    at += 2;   // "/>"
                    closed = true;
                    break;
                }
                const qsizetype nameStart = at;
                // The attribute name runs up to '=', '>' or whitespace.
                while (at < size && bytes[at] != '=' && bytes[at] != '>' && !isMarkupSpace(bytes[at])) {
                    ++at;
                }
                if (++attributes > kMaximumAttributesPerElement) {
                    return false;
                }
                // Every attribute whose name begins with xmlns counts, both a default declaration
                // and a prefixed one.
                if (startsAt(bytes, nameStart, "xmlns") && ++namespaces > kMaximumNamespaceDeclarations) {
                    return false;
                }
                while (at < size && (isMarkupSpace(bytes[at]) || bytes[at] == '=')) {
                    ++at;
                }
                if (at < size && (bytes[at] == '"' || bytes[at] == '\'')) {
                    const qsizetype end = bytes.indexOf(bytes[at], at + 1);
                    // A quote that is never closed moves to the end, which leaves the tag
                    // unclosed, so the feed is refused.
                    at = end < 0 ? size : end + 1;
                }
            }
            if (!closed) {
                return false;
            }
            if (depth > kMaximumDepth) {
                return false;
            }
        }
        // A -1 from skipPast means the closing token never appears.
        if (at < 0) {
            return false;   // markup left open: not a feed
        }
    }
    return true;
}

std::optional<std::vector<AppcastItem>> parse(const QByteArray &bytes, std::stop_token stop)
{
    if (!isWithinBounds(bytes)) {
        return std::nullopt;
    }
    QXmlStreamReader reader(bytes);
    // An update feed has no document type declaration: refusing one refuses every entity
    // declaration, and so every entity expansion, before any text is read.
    while (!reader.atEnd() && !reader.isStartElement()) {
        if (reader.readNext() == QXmlStreamReader::DTD) {
            return std::nullopt;
        }
    }
    // The first element must be rss; anything before it other than a DTD is passed over.
    if (!reader.isStartElement() || reader.name() != QLatin1String("rss")) {
        return std::nullopt;
    }
    std::vector<AppcastItem> items;
    bool sawChannel = false;
    while (!stop.stop_requested() && reader.readNextStartElement()) {
        // Only channel children of the root are read; elements outside a channel are skipped.
        if (reader.name() != QLatin1String("channel")) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (!stop.stop_requested() && reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("item")) {
                std::optional<AppcastItem> item = readItem(reader, stop);
                // Items that were refused, or that have no version, are left out without failing
                // the feed.
                if (item && !item->version.isEmpty()) {
                    items.push_back(std::move(*item));
                }
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // A reader error anywhere, such as broken markup after the last item, refuses the whole feed,
    // including the items already read.
    if (reader.hasError() || !sawChannel || stop.stop_requested()) {
        return std::nullopt;
    }
    return items;
}

int compareVersions(const QString &a, const QString &b)
{
    Parts left(a);
    Parts right(b);
    while (true) {
        const std::optional<Part> l = left.next();
        const std::optional<Part> r = right.next();
        if (!l && !r) {
            return 0;
        }
        // When one side runs out, value_or gives the number 0: "1" against "1.0" compares 0 with 0
        // and is equal, while "1.0" against "1.0b1" compares 0 with the word b, so the release
        // ranks higher.
        if (const int order = compareParts(l.value_or(Part{}), r.value_or(Part{})); order != 0) {
            return order;
        }
    }
}

std::optional<AppcastEnclosure> enclosureFor(const AppcastItem &item, const QString &architecture)
{
    // For the architecture "amd64" the wanted system is "linux-amd64".
    const QString wanted = QStringLiteral("linux-") + architecture;
    std::optional<AppcastEnclosure> unstated;
    int unstatedCount = 0;
    // An exact match is returned at once; enclosures for other systems are ignored, and one
    // without a system is used only when it is the single such file.
    for (const auto &file : item.enclosures) {
        if (file.os == wanted) {
            return file;
        }
        if (file.os.isEmpty()) {
            unstated = file;
            ++unstatedCount;
        }
    }
    return unstatedCount == 1 ? unstated : std::nullopt;
}

std::optional<AppcastItem> newest(const std::vector<AppcastItem> &items)
{
    std::optional<AppcastItem> best;
    for (const auto &item : items) {
        // Only a strictly greater version replaces the best, so of "1.0" and "1.0.0" the first in
        // the list is kept.
        if (!best || compareVersions(item.version, best->version) > 0) {
            best = item;
        }
    }
    return best;
}

} // namespace quillby::appcast
