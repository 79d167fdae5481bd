// Collection tokens, the batch queue, graph-update streams and saved-graph extracts.

#include "HistoryCoordinatorFixture.h"

#include "core/ScopedLogger.h"

#include <algorithm>

namespace quillby::test {
namespace {

using HistoryCoordinatorBatchesTest = HistoryCoordinatorFixture;

// Compared as an exact string with the coordinator's message when a waiting batch is dropped.
const std::string kFallingBehind = "History saving is falling behind. Some readings may be missing.";

TEST_F(HistoryCoordinatorBatchesTest, CollectionTokenNeedsEveryCondition)
{
    EXPECT_EQ(coordinator->collectionToken("any"), std::nullopt);   // nothing selected, no snapshot

    const std::string scope = signInAndSelect("Ann");
    const auto token = coordinator->collectionToken(scope);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accountScope, scope);
    EXPECT_EQ(token->epoch, store->accounts[scope].configuration.epoch);
    // A token is only given for the selected scope; another account's scope gets none.
    EXPECT_EQ(coordinator->collectionToken(HistoryCoordinator::accountScope(dexcomAccount("Bob"))), std::nullopt);

    // Busy.
    store->hold(Op::snapshot);
    // Holding the snapshot keeps the selection in progress, and its activation is set to fail once
    // reached.
    store->failNext(Op::activateAccount, GlucoseHistoryError::Case::storageFailure);
    auto selection = coordinator->selectAccountScope();
    // While a selection is running the coordinator gives no token.
    EXPECT_EQ(coordinator->collectionToken(scope), std::nullopt);
    // Selection failed: not selected; the fallback snapshot belongs to no account.
    store->release(Op::snapshot);
    EXPECT_THROW(runTask(std::move(selection)), GlucoseHistoryError);
    ASSERT_TRUE(coordinator->storedSnapshot());
    EXPECT_EQ(coordinator->collectionToken(scope), std::nullopt);

    // Saving off, or a deletion pending.
    for (const bool pendingDeletion : {false, true}) {
        SCOPED_TRACE(pendingDeletion);
        store->accounts[scope].configuration.isEnabled = pendingDeletion;
        store->accounts[scope].configuration.pendingDeletion = pendingDeletion;
        runTask(coordinator->selectAccountScope());
        ASSERT_TRUE(coordinator->hasSelectedAccount());
        EXPECT_EQ(coordinator->collectionToken(scope), std::nullopt);
    }
}

TEST_F(HistoryCoordinatorBatchesTest, StoredBatchIsWrittenWithItsTokenAndRefreshesTheSnapshot)
{
    const std::string scope = signInAndSelect("Ann");
    const auto token = *coordinator->collectionToken(scope);
    const QUuid graphRevision = coordinator->graphRevision();

    // enqueue returns at once; the batch waits in pending until the drain runs.
    coordinator->enqueue({reading(now() - 60)}, now() - 1, token);
    EXPECT_EQ(coordinator->pending().size(), 1u);   // the drain starts on a later turn
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));

    ASSERT_EQ(store->callsOf(Op::append).size(), 1u);
    // The append receives the batch's own token and fetchedAt unchanged.
    EXPECT_EQ(store->callsOf(Op::append)[0].token, token);
    EXPECT_EQ(store->callsOf(Op::append)[0].fetchedAt, now() - 1);
    // A successful write is followed by a snapshot, so the last store call is the refresh.
    EXPECT_EQ(store->calls.back().op, Op::snapshot);
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 1u);
    // The refresh gives a new graph revision, which is how graph readers see that the state
    // changed.
    EXPECT_NE(coordinator->graphRevision(), graphRevision);
}

TEST_F(HistoryCoordinatorBatchesTest, NinthWaitingBatchDropsTheOldest)
{
    const std::string scope = signInAndSelect("Ann");
    const auto token = *coordinator->collectionToken(scope);
    // With append held no batch finishes, so all nine are still waiting when the drain begins.
    store->hold(Op::append);

    for (int i = 1; i <= 9; ++i) {
        coordinator->enqueue({reading(now() - 100 + i)}, i, token);
    }
    // The queue keeps eight; the ninth pushes out the oldest (fetchedAt 1) and sets the
    // falling-behind message.
    EXPECT_EQ(coordinator->errorMessage(), kFallingBehind);
    ASSERT_EQ(coordinator->pending().size(), 8u);
    EXPECT_EQ(coordinator->pending().front().fetchedAt, 2);

    ASSERT_TRUE(waitUntil([&] { return store->heldCount(Op::append) == 1; }));
    // Cleared here so the last check shows that a drain that succeeds does not bring the message
    // back.
    coordinator->setErrorMessage(std::nullopt);
    store->release(Op::append);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));

    std::vector<Date> written;
    for (const auto &call : store->callsOf(Op::append)) {
        written.push_back(call.fetchedAt);
    }
    // The dropped batch never reaches the store; the other eight are written in the order they
    // came.
    EXPECT_EQ(written, (std::vector<Date>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 8u);
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
}

TEST_F(HistoryCoordinatorBatchesTest, FailedBatchSetsTheMessageAndIsNotRetried)
{
    const std::string scope = signInAndSelect("Ann");
    const auto token = *coordinator->collectionToken(scope);
    // Only the next append fails, with unavailableKey.
    store->failNext(Op::append, GlucoseHistoryError::Case::unavailableKey);

    coordinator->enqueue({reading(now() - 60)}, now(), token);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));

    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::unavailableKey));
    EXPECT_EQ(store->count(Op::append), 1);
    // A failed batch is followed by no snapshot refresh.
    EXPECT_EQ(store->count(Op::snapshot), 0);   // no refresh after a failure
    // Running the event loop again starts no retry of the failed batch.
    processPendingEvents();
    EXPECT_EQ(store->count(Op::append), 1);

    // The next batch is written as usual.
    coordinator->enqueue({reading(now() - 30)}, now(), token);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));
    EXPECT_EQ(store->count(Op::append), 2);
    // Only the second batch was written, so the snapshot holds one reading.
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 1u);
}

TEST_F(HistoryCoordinatorBatchesTest, BatchesOfAnEarlierRevisionAreDiscarded)
{
    const std::string scope = signInAndSelect("Ann");
    const auto token = *coordinator->collectionToken(scope);

    // Queued before a deletion: never written, even though the deletion fails.
    coordinator->enqueue({reading(now() - 60)}, 1, token);
    coordinator->enqueue({reading(now() - 50)}, 2, token);
    store->failNext(Op::deleteAllHistory, GlucoseHistoryError::Case::deletionIncomplete);
    // The deletion still starts a new revision, so the two queued batches are dropped although it
    // failed.
    EXPECT_THROW(runTask(coordinator->deleteAllHistory()), GlucoseHistoryError);
    processPendingEvents();
    EXPECT_EQ(store->count(Op::append), 0);
    EXPECT_FALSE(coordinator->isDraining());

    // In flight when an operation starts: its failure is not reported and no refresh follows.
    const auto newToken = *coordinator->collectionToken(scope);
    store->hold(Op::append);
    store->failNext(Op::append, GlucoseHistoryError::Case::storageFailure);
    coordinator->enqueue({reading(now() - 40)}, 3, newToken);
    ASSERT_TRUE(waitUntil([&] { return store->heldCount(Op::append) == 1; }));
    // The selection starts a newer revision while the failing append is held in the store.
    runTask(coordinator->selectAccountScope());
    const int snapshotsBefore = store->count(Op::snapshot);
    store->release(Op::append);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));
    // The stale batch's failure is not shown and no refresh follows it.
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
    EXPECT_EQ(store->count(Op::snapshot), snapshotsBefore);
}

TEST_F(HistoryCoordinatorBatchesTest, BatchWhileBusyIsDroppedAndAStaleTokenWritesNothing)
{
    const std::string scope = signInAndSelect("Ann");
    const auto oldToken = *coordinator->collectionToken(scope);
    store->hold(Op::disableCollection);
    // The disable is held in the store, so the coordinator stays busy.
    auto disabling = coordinator->disableSaving();
    ASSERT_TRUE(waitUntil([&] { return store->heldCount(Op::disableCollection) == 1; }));

    coordinator->enqueue({reading(now() - 60)}, now(), oldToken);
    // A batch enqueued while an operation runs is dropped at once, not queued.
    EXPECT_TRUE(coordinator->pending().empty());

    store->release(Op::disableCollection);
    runTask(std::move(disabling));
    // Enabling again gives a new epoch, so the token from before the disable no longer matches.
    runTask(coordinator->enableHistory());

    // The token from before the disable names an old epoch: the store writes nothing and
    // nothing is reported.
    coordinator->enqueue({reading(now() - 60)}, now(), oldToken);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));
    // The store is still called once but writes nothing for the old epoch.
    EXPECT_EQ(store->count(Op::append), 1);
    EXPECT_TRUE(coordinator->snapshot()->readings.empty());
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
}

TEST_F(HistoryCoordinatorBatchesTest, SavedGraphHistoryIsTheLastDayOfTheMatchingAccount)
{
    const Date t = now();
    // Readings at t - 86401, t - 86400, t - 60, t and t + 1; the extract keeps those from t -
    // 86400 up to t, so the first is 1 s too old and the last is after t.
    const std::string scope = signInAndSelect(
        "Ann", {reading(t - 86401), reading(t - 86400), reading(t - 60), reading(t), reading(t + 1)});

    auto extract = coordinator->savedGraphHistory(scope, t);
    // The extract carries the coordinator's current graph revision so a reader can tell which
    // state it came from.
    EXPECT_EQ(extract.revision, coordinator->graphRevision());
    EXPECT_EQ(extract.accountScope, scope);
    std::vector<Date> dates;
    for (const auto &r : extract.readings) {
        dates.push_back(r.date);
    }
    EXPECT_EQ(dates, (std::vector<Date>{t - 86400, t - 60, t}));

    const std::string bob = HistoryCoordinator::accountScope(dexcomAccount("Bob"));
    // Another account gets no readings, but the extract still names the scope that was asked for.
    extract = coordinator->savedGraphHistory(bob, t);
    EXPECT_EQ(extract.accountScope, bob);
    EXPECT_TRUE(extract.readings.empty());

    // Saving off: kept readings still refill the graph.
    runTask(coordinator->disableSaving());
    EXPECT_EQ(coordinator->savedGraphHistory(scope, t).readings.size(), 3u);

    // A deletion pending: nothing.
    store->accounts[scope].configuration.pendingDeletion = true;
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_TRUE(coordinator->savedGraphHistory(scope, t).readings.empty());
}

TEST_F(HistoryCoordinatorBatchesTest, GraphStreamGivesTheCurrentStateThenOneElementPerBurst)
{
    auto stream = coordinator->graphUpdates();
    EXPECT_EQ(coordinator->graphObserverCount(), 1u);
    // The first call reports the current state at once.
    EXPECT_TRUE(runTask(stream->next()));   // at once

    signInAndSelect("Ann");   // four notifications before the reader asks again
    // The four notifications fold into one element, and nothing is left pending after it is read.
    EXPECT_TRUE(runTask(stream->next()));
    EXPECT_FALSE(stream->hasPendingElement());

    // A reader waiting when a change comes is woken once.
    bool woke = false;
    // The coroutine lambda is called at once with raw pointers; the task is kept in waiting so it
    // stays alive until woken.
    auto waiting = [](HistoryGraphUpdates *s, bool *woke) -> QCoro::Task<void> {
        *woke = co_await s->next();
    }(stream.get(), &woke);
    // With no change since the last element, the waiting reader is not woken.
    processPendingEvents();
    EXPECT_FALSE(woke);
    coordinator->notifyGraphObservers();
    ASSERT_TRUE(waitUntil([&] { return woke; }));

    // Destroying the stream unregisters it from the coordinator.
    stream.reset();
    EXPECT_EQ(coordinator->graphObserverCount(), 0u);
}

TEST_F(HistoryCoordinatorBatchesTest, GraphStreamEndsOnStopOrWithTheCoordinator)
{
    auto stream = coordinator->graphUpdates();
    EXPECT_TRUE(runTask(stream->next()));

    std::stop_source stop;
    std::optional<bool> result;
    // The reader waits with a stop token; a stop request ends the wait with false rather than an
    // element.
    auto reader = [](HistoryGraphUpdates *s, std::stop_token stop, std::optional<bool> *result) -> QCoro::Task<void> {
        *result = co_await s->next(stop);
    }(stream.get(), stop.get_token(), &result);
    processPendingEvents();
    EXPECT_FALSE(result);
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    result.reset();
    auto second = [](HistoryGraphUpdates *s, std::optional<bool> *result) -> QCoro::Task<void> {
        *result = co_await s->next();
    }(stream.get(), &result);
    processPendingEvents();
    // Destroying the coordinator ends the waiting next with false and leaves the stream finished.
    coordinator.reset();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(stream->isFinished());
}

TEST_F(HistoryCoordinatorBatchesTest, CoordinatorGoneWhileTheStoreWorksIsHarmless)
{
    const std::string scope = signInAndSelect("Ann");
    const auto token = *coordinator->collectionToken(scope);
    // Both store calls are held so their work ends only after the coordinator is gone.
    store->hold(Op::append);
    store->hold(Op::enableCollection);
    coordinator->enqueue({reading(now() - 60)}, now(), token);
    ASSERT_TRUE(waitUntil([&] { return store->heldCount(Op::append) == 1; }));
    // start begins the maintenance loop, whose sleep the sleeper ends below.
    coordinator->start();
    auto enabling = coordinator->enableHistory();

    coordinator.reset();
    store->release(Op::append);
    store->release(Op::enableCollection);
    // The fake sleeper runs one hour forward so the maintenance sleep ends with no coordinator
    // left.
    sleeper->runFor(3600);   // the maintenance sleep ends
    runTask(std::move(enabling));
    processPendingEvents();
    // The held append finishes once and nothing writes the batch again.
    EXPECT_EQ(store->count(Op::append), 1);
}

} // namespace
} // namespace quillby::test

namespace quillby::test {
namespace {

// The lines the coordinator writes to the program's log while it lives.
class LogLines {
public:
    // Sends every log line into lines_ for this object's lifetime; the destructor clears the sink
    // so logging never calls into a destroyed object.
    LogLines()
    {
        ScopedLogger::setSinkForTesting([this](int, const std::string &line) { lines_.push_back(line); });
    }
    ~LogLines() { ScopedLogger::setSinkForTesting(nullptr); }
    // Counts lines containing the text anywhere, so a short phrase counts all lines that include
    // it.
    int count(const std::string &text) const
    {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    std::vector<std::string> lines_;
};

const std::string kStorageFailure = GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure);

// Adds helpers that enqueue one batch and wait until the drain finishes.
class HistoryWriteFailureTest : public HistoryCoordinatorFixture {
protected:
    void drain() { ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); })); }
    // One batch of a new reading, written or failing as the store is told.
    void saveBatch(const std::string &scope, std::optional<GlucoseHistoryError::Case> failure = std::nullopt)
    {
        // The failure is armed for the next append only.
        if (failure) {
            store->failNext(Op::append, *failure);
        }
        // Moving the clock 300 s per batch gives each reading, dated 30 s before now, its own
        // time.
        clock->advance(300);
        // The ASSERT returns only from this helper; the test goes on.
        const auto token = coordinator->collectionToken(scope);
        ASSERT_TRUE(token);
        coordinator->enqueue({reading(now() - 30)}, now(), *token);
        drain();
    }
};

TEST_F(HistoryWriteFailureTest, FailedBatchStaysToldThroughReadsUntilAWriteSucceeds)
{
    LogLines log;
    const std::string scope = signInAndSelect("Ann");

    saveBatch(scope, GlucoseHistoryError::Case::storageFailure);
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // Opening Settings or Insights refreshes: a read that succeeds does not make it go away.
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // A read's own failure shows while it lasts; once reads work, the write failure is back.
    store->failNext(Op::snapshot, GlucoseHistoryError::Case::unreadableHistory);
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::unreadableHistory));
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // Polls go on failing: one line in the log for the whole episode.
    saveBatch(scope, GlucoseHistoryError::Case::storageFailure);
    saveBatch(scope, GlucoseHistoryError::Case::storageFailure);
    // Three failed batches in a row give one failure line, and no recovery line yet.
    EXPECT_EQ(log.count("Saved history could not be written"), 1);
    EXPECT_EQ(log.count("written again"), 0);

    // A batch that brings nothing to save writes nothing: the failure still holds.
    const auto token = *coordinator->collectionToken(scope);
    coordinator->enqueue({reading(now() + 3600)}, now(), token);   // dated ahead: not taken
    drain();
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // A successful write clears both the shown message and the held failure and logs the recovery
    // once.
    saveBatch(scope);
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
    EXPECT_EQ(coordinator->heldWriteFailure(), std::nullopt);
    EXPECT_EQ(log.count("Saved history is written again"), 1);
    saveBatch(scope);
    // The two lines are the one failure and the one recovery; further successful writes log
    // nothing.
    EXPECT_EQ(log.count("Saved history"), 2);   // nothing more while writes work

    // The queue falling behind is held the same way.
    store->hold(Op::append);
    // The loop runs from 0 to kQueueCapacity inclusive, so capacity + 1 batches arrive and one is
    // dropped.
    for (int i = 0; i <= static_cast<int>(HistoryCoordinator::kQueueCapacity); ++i) {
        coordinator->enqueue({reading(now() - 100 + i)}, now(), token);
    }
    ASSERT_TRUE(waitUntil([&] { return store->heldCount(Op::append) == 1; }));
    // The falling-behind message is held like a write failure, and a drain that then succeeds
    // clears it.
    EXPECT_EQ(coordinator->heldWriteFailure(), HistoryCoordinator::kFallingBehindMessage);
    store->release(Op::append);
    drain();
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
}

TEST_F(HistoryWriteFailureTest, AnOperationThatCouldNotBeWrittenStaysToldToo)
{
    const std::string scope = signInAndSelect("Ann");

    store->failNext(Op::setRetentionDays, GlucoseHistoryError::Case::storageFailure);
    // The failed setting is held as a write failure, so the refresh that follows keeps it shown.
    runTask(coordinator->setRetentionDays(30));
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // A refusal is not a write failure: the next read that succeeds clears it.
    runTask(coordinator->setRetentionDays(45));
    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::invalidRetention));
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(coordinator->errorMessage(), kStorageFailure);

    // A setting that is written clears the held failure.
    runTask(coordinator->setRetentionDays(30));
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
}

TEST_F(HistoryWriteFailureTest, EndsWhenSavingIsOffHistoryDeletedOrTheAccountChanges)
{
    // Returns an action that saves the configuration with the named account and the mg/dL unit, to
    // pass to performAccountChange.
    const auto useAccount = [this](const std::string &username) -> std::function<QCoro::Task<void>()> {
        return [this, username]() -> QCoro::Task<void> {
            return configurationManager->updateConfiguration(
                [username](const std::optional<AppConfiguration> &current) {
                    return ConfigurationManager::configurationWithAccount(current, dexcomAccount(username), "mg/dL");
                });
        };
    };
    struct Row {
        const char *name;
        std::function<QCoro::Task<void>(HistoryCoordinator &)> action;
        bool ends;
    };
    // Four actions end the held failure; saving the same account again keeps it.
    const std::vector<Row> rows = {
        {"saving turned off", [](HistoryCoordinator &c) { return c.disableSaving(); }, true},
        {"everything deleted", [](HistoryCoordinator &c) { return c.deleteAllHistory(); }, true},
        {"another account", [&](HistoryCoordinator &c) { return c.performAccountChange(useAccount("Bob")); }, true},
        {"signed out",
         [this](HistoryCoordinator &c) {
             return c.performSignOut([this]() -> QCoro::Task<void> {
                 return configurationManager->updateConfiguration(
                     &ConfigurationManager::configurationClearingCredentials);
             });
         },
         true},
        {"the same account saved again",
         [&](HistoryCoordinator &c) { return c.performAccountChange(useAccount("Ann")); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row signs in and selects the same account again, then fails one batch so a write
        // failure is held.
        const std::string scope = signInAndSelect("Ann");
        saveBatch(scope, GlucoseHistoryError::Case::storageFailure);
        ASSERT_EQ(coordinator->errorMessage(), kStorageFailure);

        runTask(row.action(*coordinator));
        // A refresh after the action shows whether the held failure comes back.
        runTask(coordinator->requestSnapshotRefresh());
        EXPECT_EQ(coordinator->errorMessage(), row.ends ? std::nullopt : std::optional<std::string>(kStorageFailure));
    }
}

} // namespace
} // namespace quillby::test
