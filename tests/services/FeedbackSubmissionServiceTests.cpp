/*
 * Tests the feedback submission service against a scripted fake product server: each call either
 * succeeds or throws a FeedbackSubmissionError whose kind is one of four cases with a fixed
 * message. The submit helper turns that outcome into an optional case, so tables of scripted
 * replies compare directly against expected cases. Checks cover the exact signed body and headers,
 * how each status and error body maps to a case and a log line, one fresh registration and retry
 * after 401 or 403, refusing redirects, and failures such as unsaved credentials, plain http or a
 * timeout.
 */
#include "ServicesTestSupport.h"

namespace quillby::test {
namespace {

using Case = FeedbackSubmissionError::Case;

// Runs the service's task to completion; success gives nullopt and only FeedbackSubmissionError is
// caught, so any other exception fails the test.
std::optional<Case> submit(FeedbackSubmissionService &service, QString name = QStringLiteral("Ada"),
                           QString email = QStringLiteral("ada@example.org"), QString message = QStringLiteral("Hi"))
{
    try {
        runTask(service.submit(std::move(name), std::move(email), std::move(message)));
        return std::nullopt;
    } catch (const FeedbackSubmissionError &error) {
        return error.kind;
    }
}

TEST(FeedbackSubmissionService, SendsTheSignedFeedback)
{
    ServerFixture f;
    LogCapture logs;
    auto service = f.makeFeedbackService();
    // The name is trimmed to Ada, a whitespace-only email is left out of the body entirely, and
    // the message is sent untouched, outer spaces and blank line included.
    EXPECT_EQ(submit(*service, QStringLiteral("  Ada \n"), QStringLiteral(" \n "), QStringLiteral("  Two\n\nlines  ")),
              std::nullopt);
    const auto sent = f.server.requests("/api/feedback");
    ASSERT_EQ(sent.size(), 1u);
    // An exact string comparison pins field order as well as the version, platform and OS text the
    // fixture supplies.
    EXPECT_EQ(sent[0].body, R"x({"installationId":")x" + f.installationID().toStdString() +
                                R"x(","appVersion":"1.4.2","platform":"Linux","osVersion":"Debian GNU/Linux 12 (bookworm)","name":"Ada","message":"  Two\n\nlines  "})x");
    EXPECT_EQ(sent[0].header("X-Quillby-Feedback"), "1");
    EXPECT_EQ(sent[0].header("X-Quillby-App-Version"), "1.4.2");
    EXPECT_TRUE(f.server.allSignaturesValid());
    // A successful submission logs nothing.
    EXPECT_TRUE(logs.lines().empty());
}

TEST(FeedbackSubmissionService, EveryOutcomeIsSuccessOrOneOfFourMessages)
{
    // nested(64) gives 64 opening then 64 closing brackets; inside the outer object that makes 65
    // levels.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // zeros(3) gives "0,0,0": the count of zeros with commas between them.
    const auto zeros = [](int count) {
        std::string text = "0";
        for (int i = 1; i < count; ++i) {
            text += ",0";
        }
        return text;
    };
    struct Row {
        const char *name;
        std::vector<ScriptedReply> replies;   // to "/api/feedback", in order
        std::optional<Case> expected;
        // Hits on /api/feedback; 2 means one retry after an auth refusal.
        std::size_t feedbackRequests;
        std::size_t registrations;            // beyond the first use
        const char *logFragment;              // nullptr: none expected from the service
    };
    // A same-server relative redirect; each row checks /api/elsewhere is never requested.
    ScriptedReply redirect = ScriptedReply::text(302, "");
    redirect.headers = {{"Location", "/api/elsewhere"}};
    // 400 gives failedToPrepare, 429 rateLimited, 5xx and redirects unavailable; 401 or 403
    // triggers one fresh registration and retry, and a second refusal gives rejected. Limits come
    // in pairs one step apart (64 against 65 levels, 1,000 against 1,002 elements) where only the
    // side within the limit gets the server's text into the log.
    const Row rows[] = {
        {"201", {ScriptedReply::json(201, {{"ok", true}})}, std::nullopt, 1, 0, nullptr},
        {"400", {ScriptedReply::json(400, {{"error", "bad"}})}, Case::failedToPrepare, 1, 0, "rejected: bad"},
        {"429", {ScriptedReply::json(429, {{"error", "slow down"}})}, Case::rateLimited, 1, 0, "rejected: slow down"},
        {"403 twice", {ScriptedReply::json(403, {}), ScriptedReply::json(403, {{"error", "banned"}})}, Case::rejected, 2, 1,
         "auth rejected"},
        {"401 then 201", {ScriptedReply::json(401, {}), ScriptedReply::json(201, {})}, std::nullopt, 2, 1,
         "retrying with refreshed credentials"},
        {"500 JSON", {ScriptedReply::json(500, {{"error", "db down"}})}, Case::unavailable, 1, 0, "rejected: db down"},
        {"500 HTML", {ScriptedReply::text(500, "<html>oops</html>", "text/html")}, Case::unavailable, 1, 0, nullptr},
        // An error body far beyond what the server sends is not parsed: nested deeper, or wider
        // (elements: arrays, objects and separators), than the limits; one too large is abandoned.
        {"500 JSON nested 65 deep", {ScriptedReply::text(500, R"({"error":"deep","x":)" + nested(64) + "}")},
         Case::unavailable, 1, 0, nullptr},
        {"500 JSON nested 64 deep", {ScriptedReply::text(500, R"({"error":"deep enough","x":)" + nested(63) + "}")},
         Case::unavailable, 1, 0, "rejected: deep enough"},
        {"500 JSON of 1,002 elements", {ScriptedReply::text(500, R"({"error":"wide","x":[)" + zeros(1000) + "]}")},
         Case::unavailable, 1, 0, nullptr},
        {"500 JSON of 1,000 elements", {ScriptedReply::text(500, R"({"error":"narrow","x":[)" + zeros(998) + "]}")},
         Case::unavailable, 1, 0, "rejected: narrow"},
        {"500 over 64 KiB", {ScriptedReply::text(500, R"({"error":")" + std::string(64 * 1024, 'a') + "\"}")},
         Case::unavailable, 1, 0, "Feedback submission failed"},
        {"302", {redirect}, Case::unavailable, 1, 0, nullptr},
        {"304", {ScriptedReply::text(304, "")}, Case::unavailable, 1, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture per row keeps scripted replies and request counts from carrying over
        // between rows.
        ServerFixture f;
        LogCapture logs;
        auto service = f.makeFeedbackService();
        for (const auto &reply : row.replies) {
            f.server.enqueueReply("/api/feedback", reply);
        }
        EXPECT_EQ(submit(*service), row.expected);
        if (row.expected) {
            // The exception's what() text equals the fixed message for its case.
            EXPECT_EQ(FeedbackSubmissionError(*row.expected).what(), FeedbackSubmissionError::message(*row.expected));
        }
        EXPECT_EQ(f.server.requestCount("/api/feedback"), row.feedbackRequests);
        // The first submission registers once; rows with an auth retry register once more.
        EXPECT_EQ(f.server.requestCount("/api/alive/register"), 1 + row.registrations);
        EXPECT_EQ(f.server.requestCount("/api/elsewhere"), 0u);
        EXPECT_TRUE(f.server.allSignaturesValid());
        if (row.logFragment) {
            EXPECT_EQ(logs.count(row.logFragment), 1);
        } else {
            // Rows without an expected fragment allow no service log line at all.
            EXPECT_EQ(logs.count("Feedback submission"), 0);
        }
    }
}

// A signed request redirected to another server is not sent there: the redirect is a failure.
TEST(FeedbackSubmissionService, RedirectToAnotherServerSendsNothingThere)
{
    // A second server outside the fixture, so a followed redirect would show up in its request
    // log.
    FakeProductServer elsewhere;
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        ServerFixture f;
        LogCapture logs;
        auto service = f.makeFeedbackService();
        ScriptedReply redirect = ScriptedReply::text(status, "");
        // An absolute Location on another origin; 307 and 308 keep method and body under HTTP
        // rules, so following them would resend the signed feedback.
        redirect.headers = {{"Location", elsewhere.origin() + "/api/feedback"}};
        f.server.enqueueReply("/api/feedback", redirect);
        EXPECT_EQ(submit(*service), Case::unavailable);
        EXPECT_EQ(f.server.requestCount("/api/feedback"), 1u);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(FeedbackSubmissionService, MessagesAreTheFixedTexts)
{
    EXPECT_EQ(FeedbackSubmissionError::message(Case::failedToPrepare), "Feedback could not be prepared right now.");
    EXPECT_EQ(FeedbackSubmissionError::message(Case::rateLimited), "Feedback was sent too recently. Please try again later.");
    EXPECT_EQ(FeedbackSubmissionError::message(Case::rejected), "Feedback could not be submitted from this device right now.");
    EXPECT_EQ(FeedbackSubmissionError::message(Case::unavailable),
              "Feedback could not be submitted right now. Please try again later.");
}

TEST(FeedbackSubmissionService, PreparationAndTransportFailures)
{
    {
        ServerFixture f;
        auto service = f.makeFeedbackService();
        // A retry whose registration fails cannot be signed: not "rejected" but "could not be prepared".
        ASSERT_EQ(submit(*service), std::nullopt);   // registers
        // The next feedback call is refused, and the registration that would follow fails with
        // 500.
        f.server.enqueueReply("/api/feedback", ScriptedReply::json(401, {}));
        f.server.enqueueReply("/api/alive/register", ScriptedReply::json(500, {}));
        EXPECT_EQ(submit(*service), Case::failedToPrepare);
    }
    {
        ServerFixture f;
        auto service = f.makeFeedbackService();
        // New credentials cannot be stored, so no feedback request is sent at all.
        f.keyring->setWriteFailure(keychain_status::authFailed);   // new credentials cannot be kept
        LogCapture logs;
        EXPECT_EQ(submit(*service), Case::failedToPrepare);
        EXPECT_EQ(f.server.requestCount("/api/feedback"), 0u);
        EXPECT_EQ(logs.count("Failed to persist app auth credentials (installation="), 1);
    }
    {
        ServerFixture f;
        auto service = f.makeFeedbackService(QStringLiteral("http://quillby.app"));   // plain http elsewhere
        // The insecure base URL is reported as failedToPrepare, not as a transport failure.
        EXPECT_EQ(submit(*service), Case::failedToPrepare);
    }
    {
        ServerFixture f;
        LogCapture logs;
        // A two-second timeout against a reply delayed 20 seconds; the first submit registers, so
        // the timed call goes straight to feedback.
        f.timeout = std::chrono::milliseconds(2000);
        auto service = f.makeFeedbackService();
        ASSERT_EQ(submit(*service), std::nullopt);
        ScriptedReply slow = ScriptedReply::json(201, {});
        slow.delaySeconds = 20;
        f.server.enqueueReply("/api/feedback", slow);
        EXPECT_EQ(submit(*service), Case::unavailable);
        // The timeout is logged once with the installation and surfaces as unavailable.
        EXPECT_EQ(logs.count("Feedback submission failed (installation="), 1);
    }
}

} // namespace
} // namespace quillby::test
