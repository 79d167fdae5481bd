// Reading the update feed: a real one, and hostile ones of the largest size the program fetches
// (2 MiB) built to make the XML reader's attribute and namespace checks quadratic (50 s and 7 s
// of CPU unbounded). The hostile feeds must be turned away before the reader sees them, and the
// costliest feed still read must take well under a second.

#include "services/AppcastFeed.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

namespace quillby {
namespace {

const QByteArray kHead = R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)";
const QByteArray kTail = "</channel></rss>";

// Fills an item's enclosure with `attribute` repeated until the feed is 2 MiB.
QByteArray attributeHeavyFeed(const char *attributeFormat)
{
    QByteArray feed = kHead + R"(<item><sparkle:version>9.0</sparkle:version><enclosure url="https://quillby.app/q.deb")";
    const qsizetype room = appcast::kMaximumFeedBytes - feed.size() - 64;
    for (int i = 0; feed.size() < room; ++i) {
        feed += QByteArray(" ") + QByteArray(attributeFormat).replace("%", QByteArray::number(i)) + "=\"\"";
    }
    return feed + "/></item>" + kTail;
}

QByteArray typicalFeed(int releases)
{
    QByteArray feed = kHead;
    for (int i = 0; i < releases; ++i) {
        const QByteArray version = "1." + QByteArray::number(i);
        feed += "<item><title>Quillby " + version + "</title><link>https://quillby.app/download/" + version +
                "</link><sparkle:version>" + version + "</sparkle:version><enclosure url=\"https://quillby.app/quillby_" +
                version + "_amd64.deb\" sparkle:os=\"linux-amd64\" length=\"4200000\" sparkle:edSignature=\"" +
                QByteArray(64, 'x').toBase64() + "\"/></item>";
    }
    return feed + kTail;
}

void runParse(benchmark::State &state, const QByteArray &feed)
{
    for (auto _ : state) {
        auto items = appcast::parse(feed);
        benchmark::DoNotOptimize(items);
    }
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
}

// One <enclosure> with about 250,000 attributes (50 s of CPU in the XML reader unbounded).
void BM_FeedWithAttributeHeavyEnclosure(benchmark::State &state)
{
    static const QByteArray feed = attributeHeavyFeed("a%");
    runParse(state, feed);
}
BENCHMARK(BM_FeedWithAttributeHeavyEnclosure)->Unit(benchmark::kMillisecond);

// The same filled with namespace declarations.
void BM_FeedWithNamespaceHeavyEnclosure(benchmark::State &state)
{
    static const QByteArray feed = attributeHeavyFeed("xmlns:n%");
    runParse(state, feed);
}
BENCHMARK(BM_FeedWithNamespaceHeavyEnclosure)->Unit(benchmark::kMillisecond);

// The costliest feed that is still read: 2 MiB of elements, each with the most attributes allowed.
void BM_FeedAtTheBounds(benchmark::State &state)
{
    static const QByteArray feed = [] {
        QByteArray body = kHead + "<item><sparkle:version>9.0</sparkle:version>";
        QByteArray element = "<x";
        for (int i = 0; i < appcast::kMaximumAttributesPerElement; ++i) {
            element += " a" + QByteArray::number(i) + "=\"\"";
        }
        element += "/>";
        int elements = 4;
        while (body.size() + element.size() + 64 < appcast::kMaximumFeedBytes && elements < appcast::kMaximumElements) {
            body += element;
            ++elements;
        }
        return body + "</item>" + kTail;
    }();
    if (!appcast::parse(feed)) {
        state.SkipWithError("the feed at the bounds was not read");
        return;
    }
    runParse(state, feed);
}
BENCHMARK(BM_FeedAtTheBounds)->Unit(benchmark::kMillisecond);

// A feed with every release of several years.
void BM_TypicalFeed(benchmark::State &state)
{
    static const QByteArray feed = typicalFeed(200);
    runParse(state, feed);
}
BENCHMARK(BM_TypicalFeed)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillby

BENCHMARK_MAIN();
